#pragma once

// The program's one HTTP client: blocking requests over one libcurl easy handle. The sign-in
// server's form POSTs, the backend API, the presigned part PUTs and the update download all go
// through it. Rules kept for every request, whatever the caller's options:
// - only the schemes the client allows (http and https by default; https alone for the updater),
//   the URL sent exactly as given (no dot-segment folding); a URL with a blank or control
//   character is refused before anything is sent;
// - no redirect is followed (a 3xx comes back as the answer) unless the client is made to follow
//   them, and then only a few and only to the allowed schemes;
// - each request carries only the headers it lists (a fresh header list per request, so no header
//   of one request, an Authorization above all, reaches the next); a header name or value with a
//   control character (CR, LF, NUL, ...) fails the request before anything is sent;
// - bodies go out with their Content-Length, never chunked;
// - answers expose only the final response's headers (never those of an interim 100 Continue);
// - every answer is bounded: its head in size, its body by the request's caps (an over-long body
//   ends the transfer at once instead of being drained) and its time by the client's limits (a
//   connect time-out, the stall rule, a bound on the answer once the request body has gone out,
//   and, when set, an overall limit per request);
// - a request is ended as stalled only when nothing has moved on its connection for the stall
//   window: no byte handed to the socket, none received, and none of what was sent newly
//   acknowledged by the peer. A slow link that goes on moving is never cut, however long the last
//   of a large body takes to drain from the socket's buffers. Where the system cannot tell what
//   the peer has acknowledged, the window grows by the body's time at a floor rate instead;
// - loopback addresses never go through a proxy;
// - error texts never contain the URL (presigned URLs carry signatures).
//
// Connection reuse: one client keeps its connections between requests, so a caller that keeps the
// client (the upload worker) sends every request of a job over one connection; a caller that makes
// a client per exchange (sign-in, refresh, update) starts afresh each time.
//
// Thread rules: one HttpClient is used by one thread at a time; send() blocks.

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::http {

struct HttpHeader {
    std::string name;
    std::string value;
};

enum class HttpMethod { Get, Post, Put };

// How long an answer may take once the request body has gone out.
enum class AnswerWait {
    Normal,  // the stall rule applies and the answer bound of HttpClientOptions
    // The server may send nothing for minutes (an object store assembling a large object): no
    // stall rule, the long answer bound instead.
    Long,
};

// What becomes of a body longer than its cap.
enum class OverCap {
    // The first `cap` bytes are kept (an error text may quote them) and the transfer ends there.
    KeepPrefix,
    // Only a whole body is of use: an announced length past the cap ends the transfer before any
    // of it is read, and a body that grows past it ends there; the body comes back empty.
    Drop,
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Post;
    std::string url;
    std::vector<HttpHeader> headers;
    // Sent with its exact length; must stay alive until send() returns.
    std::string_view body;
    // The most of a 2xx answer's body that is kept; past it the answer comes back with
    // body_truncated set. Other answers keep at most HttpClientOptions::max_error_body_bytes.
    std::size_t max_body_bytes = 64u << 10;
    OverCap over_cap = OverCap::KeepPrefix;
    AnswerWait answer_wait = AnswerWait::Normal;
    // False: a large body goes out at once instead of after the server's interim 100 Continue
    // (one round trip less per request, at the price of sending a body the server then refuses).
    bool expect_continue = true;
    // Told of a kept body as it arrives: its announced length (when the server gave one) before
    // the first piece, then each piece's size.
    std::function<void(std::optional<std::uint64_t> announced)> on_body_start;
    std::function<void(std::size_t piece)> on_body_piece;
};

struct HttpResponse {
    long status = 0;
    // The final response's headers, in the order received.
    std::vector<HttpHeader> headers;
    std::string body;
    // True when the body was longer than its cap; the transfer was ended there.
    bool body_truncated = false;
    // The cap that applied to this answer's body.
    std::size_t body_cap = 0;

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
    // A transfer error with libcurl's own name of it ("Timeout was reached") as its cause.
    static HttpError transfer(Kind kind, std::string detail, std::string cause);

    Kind kind() const { return m_kind; }
    // "error sending request: ...": what failed, then the detail.
    const std::string& text() const { return m_text; }
    // The failure alone, without the kind's words: libcurl's name of it and its detail
    // ("Timeout was reached: Operation timed out after ..."), or the client's own detail.
    const std::string& cause() const { return m_cause; }

private:
    HttpError(Kind kind, std::string detail);
    Kind m_kind;
    std::string m_text;
    std::string m_cause;
};

struct HttpClientOptions {
    // The URL schemes the client sends to (and, when following redirects, is redirected to).
    std::string schemes = "http,https";
    // How many redirects are followed; 0: none, the 3xx is the answer.
    long max_redirects = 0;
    // Extra trust anchors for https peers (a PEM file); the system's alone when empty.
    std::string ca_file;
    std::chrono::milliseconds connect_timeout{30000};
    // A request on which nothing moves for this long fails as stalled (see the rules above);
    // zero: no stall rule.
    std::chrono::milliseconds stall_time{60000};
    // Where the peer's acknowledgements cannot be read, the stall window of a request grows by its
    // body's length at this rate: time for the last of it to drain from the socket's buffers. It
    // is then the least rate at which a body goes through; with them, any rate that moves
    // something within the stall window does.
    std::uint64_t drain_floor_bytes_per_second = 8192;
    // Once the request body has gone out (handed to the socket and, where the system can tell,
    // acknowledged by the peer), the whole answer must have arrived within this time; zero: no
    // such bound (a download of any length at any speed, as long as it does not stall).
    std::chrono::milliseconds answer_timeout{120000};
    // The same for AnswerWait::Long: an object store may take minutes to assemble a multipart
    // upload of many gigabytes before it answers.
    std::chrono::milliseconds long_answer_timeout{900000};
    // The whole exchange of one request, counted from its start; zero: no overall limit.
    std::chrono::milliseconds total_timeout{0};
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
    ~HttpClient();

    // Sends the request and waits for the answer. Any status is a successful send.
    Result<HttpResponse, HttpError> send(const HttpRequest& request, BodyRead body_read = BodyRead::Keep);

    const HttpClientOptions& options() const { return m_options; }

private:
    struct Handle;
    HttpClient(std::unique_ptr<Handle> handle, HttpClientOptions options);

    std::unique_ptr<Handle> m_handle;
    HttpClientOptions m_options;
};

}  // namespace vx::http
