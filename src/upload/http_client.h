#pragma once

// A small blocking HTTP client over one libcurl easy handle, so every request of the worker
// reuses the same connection cache. Rules kept for every request:
// - only http and https URLs, sent exactly as given (no dot-segment folding), no redirects followed;
// - each request carries only the headers it lists (a fresh header list per request), and a header
//   name or value with a control character (CR, LF, NUL, ...) fails the request before anything is
//   sent;
// - bodies go out with their Content-Length, never chunked;
// - answers expose only the final response's headers (never those of an interim 100 Continue);
// - a connect time-out and a low-speed limit, so a stalled connection fails instead of hanging;
// - every answer is bounded: its head in size, its body by the request's cap (a longer body ends
//   the transfer at once instead of being drained) and the whole answer by a time limit counted
//   from the moment the request body has gone out;
// - error texts never contain the URL (presigned URLs carry signatures).
//
// Thread rules: one HttpClient is used by one thread at a time; send() blocks.

#include "common/result.h"
#include "upload/curl_handles.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx::upload {

struct HttpHeader {
    std::string name;
    std::string value;
};

enum class HttpMethod { Post, Put };

// How long an answer may take once the request body has gone out.
enum class AnswerWait {
    Normal,  // the low-speed limit applies and the answer bound of HttpClientOptions
    // The server may send nothing for minutes (an object store assembling a large object): no
    // low-speed limit, the long answer bound instead.
    Long,
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Post;
    std::string url;
    std::vector<HttpHeader> headers;
    // Sent with its exact length; must stay alive until send() returns.
    std::string_view body;
    // The most of a 2xx answer's body that is kept; a longer body ends the transfer at once and
    // the answer comes back with body_truncated set. (Other answers keep at most
    // HttpClientOptions::max_error_body_bytes.)
    std::size_t max_body_bytes = 64u << 10;
    AnswerWait answer_wait = AnswerWait::Normal;
    // False: a large body goes out at once instead of after the server's interim 100 Continue
    // (one round trip less per request, at the price of sending a body the server then refuses).
    bool expect_continue = true;
};

struct HttpResponse {
    long status = 0;
    // The final response's headers, in the order received.
    std::vector<HttpHeader> headers;
    std::string body;
    // True when the body was longer than the client keeps; the transfer was ended there.
    bool body_truncated = false;

    // The first header with this name (compared without regard to ASCII case); null when absent.
    const std::string* header(std::string_view name) const;
};

// Keep: the body is read (up to its cap). Discard: a 2xx answer's body is not read at all; the
// answer is its status and headers, and the transfer ends where the body would begin (a connection
// that drops after the head, or a body that never ends, does not matter). An error answer's body
// is read either way, up to HttpClientOptions::max_error_body_bytes.
enum class BodyRead { Keep, Discard };

class HttpError {
public:
    enum class Kind {
        Builder,  // the request could not be built (bad URL, scheme or header)
        Send,     // connecting, sending or receiving failed
        Body,     // the answer's body could not be read
        Decode,   // the answer's body is not what was expected
        Status,   // an error status where one is not acceptable
    };

    static HttpError builder(std::string detail) { return HttpError(Kind::Builder, std::move(detail)); }
    static HttpError send(std::string detail) { return HttpError(Kind::Send, std::move(detail)); }
    static HttpError body(std::string detail) { return HttpError(Kind::Body, std::move(detail)); }
    static HttpError decode(std::string detail) { return HttpError(Kind::Decode, std::move(detail)); }
    // "HTTP status client error (404 Not Found)" / "HTTP status server error (...)".
    static HttpError status(long code);

    Kind kind() const { return m_kind; }
    const std::string& text() const { return m_text; }

private:
    HttpError(Kind kind, std::string detail);
    Kind m_kind;
    std::string m_text;
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{30000};
    // A transfer slower than this many bytes per second for `low_speed_time` fails.
    long low_speed_limit_bytes_per_second = 1024;
    std::chrono::seconds low_speed_time{60};
    // Once the request body has gone out, the whole answer must have arrived within this time.
    std::chrono::milliseconds answer_timeout{120000};
    // The same for AnswerWait::Long: an object store may take minutes to assemble a multipart
    // upload of many gigabytes before it answers.
    std::chrono::milliseconds long_answer_timeout{900000};
    // The most of an error answer's body that is read.
    std::size_t max_error_body_bytes = 64u << 10;
    // The most of an answer's head (status line and headers) that is read.
    std::size_t max_head_bytes = 64u << 10;
};

// True when the text can go into a header: no control character other than tab.
bool valid_header_text(std::string_view text);

class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>, HttpError> create(HttpClientOptions options = {});

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the answer. Any status is a successful send.
    Result<HttpResponse, HttpError> send(const HttpRequest& request, BodyRead body_read = BodyRead::Keep);

    const HttpClientOptions& options() const { return m_options; }

private:
    HttpClient(CurlEasy handle, HttpClientOptions options) : m_handle(std::move(handle)), m_options(options) {}

    CurlEasy m_handle;
    HttpClientOptions m_options;
};

}  // namespace vx::upload
