#include "common/http_client.h"

#include "common/http_status.h"
#include "common/socket_progress.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace vx::http {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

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

// A URL with a blank or control character would be altered or refused by the transfer library,
// or split a request line; refuse it ourselves so the URL that goes out is always the one given.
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
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    bool keep = true;
    std::size_t max_error_body = 0;
    std::size_t max_head = 0;
    std::chrono::milliseconds answer_timeout{0};
    std::chrono::milliseconds stall_time{0};  // zero: no stall rule
    // Added to the stall window, and to the answer bound's start, while the peer's
    // acknowledgements cannot be read: the body's time at the floor rate.
    std::chrono::milliseconds drain_allowance{0};

    std::size_t head_bytes = 0;
    bool head_too_large = false;
    bool head_done = false;     // the final answer's status line and headers are in
    bool body_started = false;  // the first piece of the body has been seen
    bool body_stopped = false;  // the transfer was ended on purpose where the body goes on
    bool out_of_memory = false;
    bool answer_clock_running = false;
    std::chrono::steady_clock::time_point answer_started{};
    bool answer_timed_out = false;

    // Movement on the connection, for the stall rule.
    std::vector<NativeSocket>* sockets = nullptr;  // those the handle has opened
    std::optional<NativeSocket> socket;            // this transfer's, once its connection is up
    curl_off_t sent = 0;
    curl_off_t received = 0;
    std::size_t head_seen = 0;
    std::optional<std::uint64_t> acknowledged;
    bool acknowledgements_readable = false;
    std::chrono::steady_clock::time_point last_moved{};
    std::chrono::milliseconds stall_window_used{0};
    bool stalled = false;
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

// The body's first piece: the announced length decides at once whether a Drop body can fit.
bool start_body(Transfer& t, std::size_t cap) {
    t.body_started = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;
    const bool known = announced >= 0;
    const auto length = static_cast<std::uint64_t>(known ? announced : 0);
    if (known && length > cap && t.request->over_cap == OverCap::Drop) return false;
    if (t.request->on_body_start) t.request->on_body_start(known ? std::optional<std::uint64_t>(length) : std::nullopt);
    // One allocation for a body of known length instead of a doubling series of copies.
    if (known && length <= cap) t.response->body.reserve(static_cast<std::size_t>(length));
    return true;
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
    const std::size_t cap = success ? t->request->max_body_bytes : t->max_error_body;
    t->response->body_cap = cap;
    std::string& body = t->response->body;
    try {
        if (!t->body_started && !start_body(*t, cap)) {
            t->response->body_truncated = true;
            t->body_stopped = true;
            return 0;
        }
        std::size_t room = cap > body.size() ? cap - body.size() : 0;
        if (n > room) {
            if (t->request->over_cap == OverCap::KeepPrefix)
                body.append(data, room);
            else
                body.clear();
            t->response->body_truncated = true;
            t->body_stopped = true;
            return 0;
        }
        body.append(data, n);
        if (t->request->on_body_piece) t->request->on_body_piece(n);
    } catch (...) {
        t->out_of_memory = true;  // fail the transfer instead of letting the exception into libcurl
        return 0;
    }
    return n;
}

// What the peer has acknowledged on the transfer's connection so far; nothing when the
// connection is not known yet or the system cannot tell.
std::optional<std::uint64_t> read_acknowledged(const Transfer& t) {
    if (!t.socket) return std::nullopt;
    return acknowledged_bytes(*t.socket);
}

// Every socket the handle opens, so that the one a transfer runs on can be found when libcurl
// has set it up (a new connection, or one kept from an earlier request).
int on_socket_opened(void* user, curl_socket_t socket, curlsocktype purpose) {
    auto* sockets = static_cast<std::vector<NativeSocket>*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    const auto native = static_cast<NativeSocket>(socket);
    try {
        if (std::find(sockets->begin(), sockets->end(), native) == sockets->end()) sockets->push_back(native);
    } catch (...) {
        // Without it the transfer only cannot read the peer's acknowledgements.
    }
    return CURL_SOCKOPT_OK;
}

// Called once the transfer's connection is up, before its request goes out: finds its socket
// among those the handle opened by its ports (libcurl names the connection only by address and
// port here). A number that no longer names a connected socket is dropped.
int on_connection_ready(void* user, char*, char*, int remote_port, int local_port) {
    auto* t = static_cast<Transfer*>(user);
    t->socket.reset();
    auto& sockets = *t->sockets;
    for (auto it = sockets.begin(); it != sockets.end();) {
        std::optional<SocketPorts> ports = socket_ports(*it);
        if (!ports) {
            it = sockets.erase(it);
            continue;
        }
        if (ports->local == local_port && ports->remote == remote_port) t->socket = *it;
        ++it;
    }
    return CURL_PREREQFUNC_OK;
}

// Called by libcurl often while data flows and about once a second while nothing does. Keeps the
// stall rule and the answer bound (see HttpClientOptions).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    const bool body_handed_over = ulnow >= static_cast<curl_off_t>(t->request->body.size());
    const bool awaiting_head = t->head_bytes == 0;

    bool moved = ulnow != t->sent || dlnow != t->received || t->head_bytes != t->head_seen;
    t->sent = ulnow;
    t->received = dlnow;
    t->head_seen = t->head_bytes;
    // The acknowledgements are read only when they can decide something: nothing else moved, or
    // the body is all handed over and its last bytes may still be on their way.
    bool acknowledged_moved = false;
    if (!moved || (body_handed_over && awaiting_head)) {
        std::optional<std::uint64_t> acknowledged = read_acknowledged(*t);
        t->acknowledgements_readable = acknowledged.has_value();
        if (acknowledged) {
            acknowledged_moved = t->acknowledged && *acknowledged != *t->acknowledged;
            t->acknowledged = acknowledged;
        }
    }
    if (moved || acknowledged_moved) t->last_moved = now;
    const std::chrono::milliseconds drain = t->acknowledgements_readable ? std::chrono::milliseconds(0)
                                                                         : t->drain_allowance;

    // The answer bound counts from the moment the body has gone out: handed over, and for as long
    // as the peer still acknowledges more of it before answering, from its last acknowledgement.
    if (t->answer_timeout.count() > 0 && body_handed_over) {
        if (!t->answer_clock_running || (acknowledged_moved && awaiting_head)) {
            t->answer_clock_running = true;
            t->answer_started = now + drain;
        }
        if (now - t->answer_started > t->answer_timeout) {
            t->answer_timed_out = true;
            return 1;
        }
    }
    if (t->stall_time.count() > 0) {
        const std::chrono::milliseconds window = t->stall_time + drain;
        if (now - t->last_moved > window) {
            t->stalled = true;
            t->stall_window_used = window;
            return 1;
        }
    }
    return 0;
}

std::string transport_detail(CURLcode code, const char* detail_buffer) {
    std::string detail = detail_buffer[0] != '\0' ? std::string(detail_buffer) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return detail;
}

// libcurl's name of the failure, then its detail when that says more (it can name the host,
// never the path or the query).
std::string transport_cause(CURLcode code, const std::string& detail) {
    std::string name = curl_easy_strerror(code);
    return detail == name ? name : name + ": " + detail;
}

HttpError transport_error(CURLcode code, const char* detail_buffer) {
    std::string detail = transport_detail(code, detail_buffer);
    std::string cause = transport_cause(code, detail);
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
        return HttpError::transfer(HttpError::Kind::Builder, curl_easy_strerror(code), std::move(cause));
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: return HttpError::transfer(HttpError::Kind::Body, std::move(detail), std::move(cause));
    default: return HttpError::transfer(HttpError::Kind::Send, std::move(detail), std::move(cause));
    }
}

// Libcurl's global set-up is not safe to race with the first handles of other threads.
CURLcode init_curl_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

// Appends one line to a header list that owns what it holds so far.
bool append_header(CurlSlist& list, const std::string& line) {
    curl_slist* appended = curl_slist_append(list.get(), line.c_str());
    if (appended == nullptr) return false;
    (void)list.release();  // the old head is now part of `appended`
    list.reset(appended);
    return true;
}

// A URL or header that would be altered, refused or echoed on the way is refused here.
Result<void, HttpError> check_request(const HttpRequest& request) {
    if (!valid_url_text(request.url)) return vx::fail(HttpError::builder("invalid URL"));
    for (const HttpHeader& h : request.headers) {
        if (!valid_header_name(h.name)) return vx::fail(HttpError::builder("invalid header name"));
        // The value may be a token: never echo it.
        if (!valid_header_text(h.value)) return vx::fail(HttpError::builder("invalid header value"));
    }
    return {};
}

Result<CurlSlist, HttpError> header_list_for(const HttpRequest& request) {
    CurlSlist header_list;
    for (const HttpHeader& h : request.headers) {
        if (!append_header(header_list, h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
            return vx::fail(HttpError::builder("out of memory"));
    }
    // A header given without a value removes the one the transfer library would add.
    if (!request.expect_continue && !append_header(header_list, "Expect:"))
        return vx::fail(HttpError::builder("out of memory"));
    return header_list;
}

// The transfer's bounds for this request, from the client's options.
void set_bounds(Transfer& transfer, const HttpClientOptions& options, const HttpRequest& request) {
    transfer.max_error_body = options.max_error_body_bytes;
    transfer.max_head = options.max_head_bytes;
    const bool long_wait = request.answer_wait == AnswerWait::Long;
    transfer.answer_timeout = long_wait ? options.long_answer_timeout : options.answer_timeout;
    // An object store assembling a large object sends nothing until it is done; the long answer
    // bound holds instead.
    transfer.stall_time = long_wait ? std::chrono::milliseconds(0) : options.stall_time;
    if (options.drain_floor_bytes_per_second > 0)
        transfer.drain_allowance = std::chrono::milliseconds(request.body.size() * 1000 /
                                                             options.drain_floor_bytes_per_second);
}

// Where the request goes and how long each part of it may take.
void set_connection_options(CURL* curl, const HttpClientOptions& options, const HttpRequest& request) {
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.schemes.c_str());
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options.schemes.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    // libcurl's own low-speed limit counts only the bytes handed to the socket, so it would cut a
    // slow link while the last megabytes of a body drain; the stall rule in on_progress replaces it.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 0L);
}

// The callbacks of one transfer, all sharing `transfer`; the handle keeps these pointers until
// forget_transfer.
void set_transfer_callbacks(CURL* curl, Transfer& transfer, curl_slist* headers, char* detail,
                            std::vector<NativeSocket>& sockets) {
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket_opened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &sockets);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connection_ready);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
}

void set_method(CURL* curl, const HttpRequest& request, UploadSource& source) {
    if (request.method == HttpMethod::Put) {
        // An upload with a known size sends Content-Length, never chunked encoding, and adds no
        // Content-Type of its own.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Larger reads from the part buffer: fewer callbacks and send calls per part.
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    } else if (request.method == HttpMethod::Post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
}

// The handle must not keep pointers into send's frame past the call.
void forget_transfer(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, nullptr);
}

// What a transfer that libcurl ended with an error means: the request's failure, or (once the
// final head is in) an answer all the same.
Result<void, HttpError> settle_failed_transfer(const Transfer& transfer, CURLcode code, const char* detail,
                                               HttpResponse& response, bool success_status) {
    if (transfer.out_of_memory) return vx::fail(HttpError::body("out of memory"));
    if (transfer.head_too_large)
        return vx::fail(HttpError::body(fmt::format("answer head larger than {} bytes", transfer.max_head)));
    if (!transfer.head_done) {
        if (transfer.stalled)
            return vx::fail(HttpError::send(
                fmt::format("nothing moved on the connection for {} ms", transfer.stall_window_used.count())));
        if (transfer.answer_timed_out)
            return vx::fail(HttpError::send(fmt::format("no answer within {} ms", transfer.answer_timeout.count())));
        return vx::fail(transport_error(code, detail));
    }
    // The final head is in. An unread body, or one cut at its cap, is what was asked for;
    // a body that failed on the way counts only where it would have been used.
    if (transfer.body_stopped || (!transfer.keep && success_status)) return {};
    if (!success_status) {
        response.body.clear();
        return {};
    }
    if (transfer.stalled)
        return vx::fail(HttpError::body(
            fmt::format("nothing moved on the connection for {} ms", transfer.stall_window_used.count())));
    if (transfer.answer_timed_out)
        return vx::fail(
            HttpError::body(fmt::format("answer not complete within {} ms", transfer.answer_timeout.count())));
    std::string why = transport_detail(code, detail);
    std::string cause = transport_cause(code, why);
    return vx::fail(HttpError::transfer(HttpError::Kind::Body, std::move(why), std::move(cause)));
}

// Only the headers of the last answer to the last request: a 100 Continue's are CURLH_1XX.
void read_headers(CURL* curl, HttpResponse& response) {
    curl_header* previous = nullptr;
    while (curl_header* h = curl_easy_nextheader(curl, CURLH_HEADER, -1, previous)) {
        response.headers.push_back({h->name, h->value});
        previous = h;
    }
}

}  // namespace

struct HttpClient::Handle {
    std::unique_ptr<CURL, CurlEasyDeleter> curl;
    std::vector<NativeSocket> sockets;
};

HttpError::HttpError(Kind kind, std::string detail) : m_kind(kind), m_cause(detail) {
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
    if (m_cause.empty()) m_cause = m_text;
}

HttpError HttpError::status(long code) {
    return HttpError(Kind::Status, fmt::format("HTTP status {} error ({})", code >= 500 ? "server" : "client",
                                               vx::http_status_line(code)));
}

HttpError HttpError::transfer(Kind kind, std::string detail, std::string cause) {
    HttpError error(kind, std::move(detail));
    error.m_cause = std::move(cause);
    return error;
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

HttpClient::HttpClient(std::unique_ptr<Handle> handle, HttpClientOptions options)
    : m_handle(std::move(handle)), m_options(std::move(options)) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
    if (CURLcode global = init_curl_once(); global != CURLE_OK)
        return vx::fail(HttpError::builder(curl_easy_strerror(global)));
    auto handle = std::make_unique<Handle>();
    handle->curl.reset(curl_easy_init());
    if (!handle->curl) return vx::fail(HttpError::builder("could not create a transfer handle"));
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(handle), std::move(options)));
}

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, BodyRead body_read) {
    VX_TRY_VOID(check_request(request));

    CURL* curl = m_handle->curl.get();
    // Reset drops every option of the previous request (its header list above all) but keeps the
    // connection cache.
    curl_easy_reset(curl);
    CurlSlist header_list = VX_TRY(header_list_for(request));

    HttpResponse response;
    Transfer transfer;
    transfer.curl = curl;
    transfer.request = &request;
    transfer.response = &response;
    transfer.keep = body_read == BodyRead::Keep;
    set_bounds(transfer, m_options, request);
    transfer.last_moved = std::chrono::steady_clock::now();
    transfer.sockets = &m_handle->sockets;
    UploadSource source{request.body.data(), request.body.size()};
    char detail[CURL_ERROR_SIZE] = {0};

    set_connection_options(curl, m_options, request);
    set_transfer_callbacks(curl, transfer, header_list.get(), detail, m_handle->sockets);
    set_method(curl, request, source);
    CURLcode code = curl_easy_perform(curl);
    forget_transfer(curl);

    response.status = current_status(curl);
    const bool success_status = response.status >= 200 && response.status <= 299;
    if (response.body_cap == 0) response.body_cap = success_status ? request.max_body_bytes : transfer.max_error_body;
    if (code != CURLE_OK) VX_TRY_VOID(settle_failed_transfer(transfer, code, detail, response, success_status));
    // A body that never came still tells its observer it has started (and is empty).
    if (transfer.keep && !transfer.body_started && request.on_body_start)
        request.on_body_start(std::optional<std::uint64_t>(0));
    read_headers(curl, response);
    return response;
}

}  // namespace vx::http
