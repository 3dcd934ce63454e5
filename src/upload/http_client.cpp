#include "upload/http_client.h"

#include "common/http_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vx::upload {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != ':';
    });
}

// A URL with a blank or control character would be altered or refused by the transfer library;
// refuse it ourselves so the URL that goes out is always the one given.
bool valid_url_text(std::string_view url) {
    return !url.empty() && std::all_of(url.begin(), url.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F;
    });
}

struct UploadSource {
    const char* data;
    std::size_t left;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* source = static_cast<UploadSource*>(user);
    std::size_t n = std::min(size * count, source->left);
    std::memcpy(buffer, source->data, n);
    source->data += n;
    source->left -= n;
    return n;
}

struct Sink {
    std::string* body;
    bool* truncated;
    std::size_t max;
    bool keep;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (!sink->keep) return n;
    try {
        std::size_t room = sink->max > sink->body->size() ? sink->max - sink->body->size() : 0;
        if (n > room) *sink->truncated = true;
        sink->body->append(data, std::min(n, room));
    } catch (...) {
        return 0;  // out of memory: fail the transfer instead of letting the exception into libcurl
    }
    return n;
}

HttpError transport_error(CURLcode code, const char* detail_buffer) {
    std::string detail = detail_buffer[0] != '\0' ? std::string(detail_buffer) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return HttpError::builder(std::string(curl_easy_strerror(code)));
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WRITE_ERROR:
            return HttpError::body(detail);
        default:
            return HttpError::send(detail);
    }
}

}  // namespace

HttpError::HttpError(Kind kind, std::string detail) : m_kind(kind) {
    const char* what = "";
    switch (kind) {
        case Kind::Builder: what = "builder error"; break;
        case Kind::Send: what = "error sending request"; break;
        case Kind::Body: what = "request or response body error"; break;
        case Kind::Decode: what = "error decoding response body"; break;
        case Kind::Status: what = ""; break;
    }
    m_text = kind == Kind::Status ? std::move(detail) : (detail.empty() ? std::string(what) : fmt::format("{}: {}", what, detail));
}

HttpError HttpError::status(long code) {
    return HttpError(Kind::Status, fmt::format("HTTP status {} error ({})", code >= 500 ? "server" : "client",
                                               vx::http_status_line(code)));
}

const std::string* HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headers) {
        if (ascii_iequal(h.name, name)) return &h.value;
    }
    return nullptr;
}

bool valid_header_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 0x20 && u != 0x7F);
    });
}

Result<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
    static std::once_flag global_init;
    static CURLcode global_result = CURLE_OK;
    std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_result != CURLE_OK) return vx::fail(HttpError::builder(curl_easy_strerror(global_result)));
    CurlEasy handle(curl_easy_init());
    if (!handle) return vx::fail(HttpError::builder("could not create a transfer handle"));
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(handle), options));
}

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, BodyRead body_read) {
    if (!valid_url_text(request.url)) return vx::fail(HttpError::builder("invalid URL"));
    for (const HttpHeader& h : request.headers) {
        if (!valid_header_name(h.name)) return vx::fail(HttpError::builder("invalid header name"));
        // The value may be a token: never echo it.
        if (!valid_header_text(h.value)) return vx::fail(HttpError::builder("invalid header value"));
    }

    CURL* curl = m_handle.get();
    // Reset drops every option of the previous request (its header list above all) but keeps the
    // connection cache.
    curl_easy_reset(curl);

    CurlSlist header_list;
    for (const HttpHeader& h : request.headers) {
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
        if (appended == nullptr) return vx::fail(HttpError::builder("out of memory"));
        (void)header_list.release();
        header_list.reset(appended);
    }

    HttpResponse response;
    Sink sink{&response.body, &response.body_truncated, m_options.max_body_bytes, body_read == BodyRead::Keep};
    UploadSource source{request.body.data(), request.body.size()};
    char detail[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, m_options.low_speed_limit_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.low_speed_time.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    if (request.method == HttpMethod::Put) {
        // An upload with a known size sends Content-Length, never chunked encoding, and adds no
        // Content-Type of its own.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    } else {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode code = curl_easy_perform(curl);
    // The handle must not keep pointers into this frame past the call.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) return vx::fail(transport_error(code, detail));

    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // Only the headers of the last answer to the last request: a 100 Continue's are CURLH_1XX.
    curl_header* previous = nullptr;
    while (curl_header* h = curl_easy_nextheader(curl, CURLH_HEADER, -1, previous)) {
        response.headers.push_back({h->name, h->value});
        previous = h;
    }
    return response;
}

}  // namespace vx::upload
