#include "auth/http_client.h"

#include "common/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace vx::auth {
namespace {

struct CurlEasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlListPtr = std::unique_ptr<curl_slist, CurlListFree>;

// Libcurl's global set-up is not safe to race with the first handles of other threads.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the write callback keeps of one answer.
struct BodySink {
    CURL* curl = nullptr;
    std::size_t max_answer_bytes = 0;
    std::size_t max_error_body_bytes = 0;
    std::string body;
    bool over_limit = false;
    bool checked_announced_length = false;
};

std::size_t cap_for(const BodySink& sink) {
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299 ? sink.max_answer_bytes : sink.max_error_body_bytes;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    const std::size_t cap = cap_for(sink);
    if (!sink.checked_announced_length) {
        sink.checked_announced_length = true;
        // A length announced past the cap ends the transfer before any of it is kept.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
            static_cast<std::uint64_t>(announced) > cap) {
            sink.over_limit = true;
            return 0;
        }
    }
    if (bytes > cap - std::min(cap, sink.body.size())) {
        // Returning short makes libcurl end the transfer now rather than drain the rest.
        sink.over_limit = true;
        return 0;
    }
    try {
        sink.body.append(data, bytes);
    } catch (...) {
        return 0;  // out of memory: fail the transfer instead of letting the exception into libcurl
    }
    return bytes;
}

// Control characters and blanks never belong in a URL; refusing them here keeps a header or
// request line from being split by a crafted issuer setting.
bool url_is_clean(const std::string& url) {
    for (char c : url) {
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    return true;
}

}  // namespace

struct HttpClient::Handle {
    std::unique_ptr<CURL, CurlEasyFree> curl;
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle, HttpClientOptions options)
    : m_handle(std::move(handle)), m_options(options) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
    init_curl_once();
    auto handle = std::make_unique<Handle>();
    handle->curl.reset(curl_easy_init());
    if (!handle->curl) return fail(std::string("http client: could not create a libcurl handle"));
    return HttpClient(std::move(handle), options);
}

Result<HttpResponse, std::string> HttpClient::post_form(const std::string& url,
                                                        const std::vector<std::pair<std::string, std::string>>& form) {
    if (!url_is_clean(url)) return fail(std::string("builder error: the URL holds a blank or control character"));
    CURL* curl = m_handle->curl.get();
    curl_easy_reset(curl);
    std::string body = vx::form_urlencode_pairs(form);
    BodySink sink;
    sink.curl = curl;
    sink.max_answer_bytes = m_options.max_answer_bytes;
    sink.max_error_body_bytes = m_options.max_error_body_bytes;
    CurlListPtr headers(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    if (!headers) return fail(std::string("builder error: out of memory"));
    // No "Expect: 100-continue" round trip for a small form.
    curl_slist* with_expect = curl_slist_append(headers.get(), "Expect:");
    if (with_expect == nullptr) return fail(std::string("builder error: out of memory"));

    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_easy_perform(curl);
    // The handle keeps pointers to this call's buffers; drop them before they go.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (sink.over_limit) return HttpResponse{status, {}, BodyStatus::OverLimit, cap_for(sink)};
    if (code != CURLE_OK) {
        // libcurl's detail can name the host, never the path or the form.
        std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        return fail(std::string(curl_easy_strerror(code)) + (detail != curl_easy_strerror(code) ? ": " + detail : ""));
    }
    return HttpResponse{status, std::move(sink.body), BodyStatus::Complete, 0};
}

Result<TokenResp, std::string> decode_token_answer(const HttpResponse& response) {
    constexpr const char* kPrefix = "error decoding response body: ";
    if (response.body_status == BodyStatus::OverLimit)
        return fail(fmt::format("{}the answer is larger than {} bytes", kPrefix, response.body_limit_bytes));
    auto answer = parse_token_resp(response.body);
    if (!answer) return fail(kPrefix + answer.error());
    return answer;
}

}  // namespace vx::auth
