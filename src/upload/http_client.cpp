#include "upload/http_client.h"

#include "common/http_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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

// What one transfer knows while it runs; the callbacks below share it.
struct Transfer {
    CURL* curl = nullptr;
    HttpResponse* response = nullptr;
    bool keep = true;
    std::size_t max_ok_body = 0;
    std::size_t max_error_body = 0;
    std::size_t max_head = 0;
    std::size_t request_body_size = 0;
    std::chrono::milliseconds answer_timeout{0};

    std::size_t head_bytes = 0;
    bool head_too_large = false;
    bool head_done = false;     // the final answer's status line and headers are in
    bool body_stopped = false;  // the transfer was ended on purpose where the body goes on
    bool out_of_memory = false;
    bool answer_clock_running = false;
    std::chrono::steady_clock::time_point answer_started{};
    bool answer_timed_out = false;
};

long current_status(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    t->head_bytes += n;
    if (t->head_bytes > t->max_head) {
        t->head_too_large = true;
        return 0;
    }
    std::string_view line(data, n);
    // The blank line ends a head; an interim 1xx head is followed by another one.
    if ((line == "\r\n" || line == "\n") && current_status(t->curl) >= 200) t->head_done = true;
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    long status = current_status(t->curl);
    const bool success = status >= 200 && status <= 299;
    if (!t->keep && success) {
        t->body_stopped = true;
        return 0;  // not read: end the transfer here
    }
    std::size_t max = success ? t->max_ok_body : t->max_error_body;
    std::string& body = t->response->body;
    std::size_t room = max > body.size() ? max - body.size() : 0;
    try {
        body.append(data, std::min(n, room));
    } catch (...) {
        t->out_of_memory = true;  // fail the transfer instead of letting the exception into libcurl
        return 0;
    }
    if (n > room) {
        t->response->body_truncated = true;
        t->body_stopped = true;
        return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    if (!t->answer_clock_running) {
        if (ulnow < static_cast<curl_off_t>(t->request_body_size)) return 0;
        t->answer_clock_running = true;
        t->answer_started = now;
    }
    if (now - t->answer_started > t->answer_timeout) {
        t->answer_timed_out = true;
        return 1;
    }
    return 0;
}

std::string transport_detail(CURLcode code, const char* detail_buffer) {
    std::string detail = detail_buffer[0] != '\0' ? std::string(detail_buffer) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return detail;
}

HttpError transport_error(CURLcode code, const char* detail_buffer) {
    std::string detail = transport_detail(code, detail_buffer);
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT: return HttpError::builder(std::string(curl_easy_strerror(code)));
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: return HttpError::body(detail);
    default: return HttpError::send(detail);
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
    m_text = kind == Kind::Status ? std::move(detail)
                                  : (detail.empty() ? std::string(what) : fmt::format("{}: {}", what, detail));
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

    if (!request.expect_continue) {
        // A header given without a value removes the one the transfer library would add.
        curl_slist* appended = curl_slist_append(header_list.get(), "Expect:");
        if (appended == nullptr) return vx::fail(HttpError::builder("out of memory"));
        (void)header_list.release();
        header_list.reset(appended);
    }

    HttpResponse response;
    Transfer transfer;
    transfer.curl = curl;
    transfer.response = &response;
    transfer.keep = body_read == BodyRead::Keep;
    transfer.max_ok_body = request.max_body_bytes;
    transfer.max_error_body = m_options.max_error_body_bytes;
    transfer.max_head = m_options.max_head_bytes;
    transfer.request_body_size = request.body.size();
    const bool long_wait = request.answer_wait == AnswerWait::Long;
    transfer.answer_timeout = long_wait ? m_options.long_answer_timeout : m_options.answer_timeout;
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
    // A store assembling a large object sends nothing until it is done; the answer bound holds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long_wait ? 0L : m_options.low_speed_limit_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     long_wait ? 0L : static_cast<long>(m_options.low_speed_time.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    if (request.method == HttpMethod::Put) {
        // An upload with a known size sends Content-Length, never chunked encoding, and adds no
        // Content-Type of its own.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Larger reads from the part buffer: fewer callbacks and send calls per part.
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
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
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

    response.status = current_status(curl);
    const bool success_status = response.status >= 200 && response.status <= 299;
    if (code != CURLE_OK) {
        if (transfer.out_of_memory) return vx::fail(HttpError::body("out of memory"));
        if (transfer.head_too_large)
            return vx::fail(HttpError::body(fmt::format("answer head larger than {} bytes", m_options.max_head_bytes)));
        if (!transfer.head_done) {
            if (transfer.answer_timed_out)
                return vx::fail(
                    HttpError::send(fmt::format("no answer within {} ms", transfer.answer_timeout.count())));
            return vx::fail(transport_error(code, detail));
        }
        // The final head is in. An unread body, or one cut at its cap, is what was asked for;
        // a body that failed on the way counts only where it would have been used.
        if (!transfer.body_stopped && (transfer.keep || !success_status)) {
            if (success_status) {
                if (transfer.answer_timed_out)
                    return vx::fail(HttpError::body(
                        fmt::format("answer not complete within {} ms", transfer.answer_timeout.count())));
                return vx::fail(HttpError::body(transport_detail(code, detail)));
            }
            response.body.clear();
        }
    }

    // Only the headers of the last answer to the last request: a 100 Continue's are CURLH_1XX.
    curl_header* previous = nullptr;
    while (curl_header* h = curl_easy_nextheader(curl, CURLH_HEADER, -1, previous)) {
        response.headers.push_back({h->name, h->value});
        previous = h;
    }
    return response;
}

}  // namespace vx::upload
