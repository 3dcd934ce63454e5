#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests. It records every request exactly as it arrived
// (request target, headers, body, whether the body was chunked) and answers through a handler,
// or misbehaves on demand before reading the body: drops the connection part way, stalls, reads
// the body slowly (a slow link, when the server's receive buffer is small), or sends an interim
// 100 Continue with headers of its own.

#include "common/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vx::testing {

using vx::http::HttpHeader;

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<HttpHeader> headers;
    std::string body;
    bool chunked = false;

    const std::string* header(std::string_view name) const {
        for (const HttpHeader& h : headers) {
            if (h.name.size() == name.size() &&
                std::equal(h.name.begin(), h.name.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return &h.value;
        }
        return nullptr;
    }
    std::string path() const { return target.substr(0, target.find('?')); }
};

struct Reply {
    enum class Action {
        Respond,
        DropAfterBodyBytes,  // (head hook) read this much of the request body, then drop the connection
        Stall,               // (head hook) never answer
        ReadSlowly,          // (head hook) read the body `chunk` bytes every `interval`, then answer through
                             // the handler; with `drop_after` set, stop reading there and never answer
        CutAfterHead,        // send the head with the body's length, then `drop_after` body bytes, then close
        EndlessBody,         // send the head, then `chunk` body bytes every `interval`, never ending
        EndlessHead,         // send the status line, then a header line every `interval`, never ending
    };
    Action action = Action::Respond;
    int status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
    std::size_t drop_after = 0;
    // Waited before anything of the answer is sent.
    std::chrono::milliseconds delay{0};
    std::size_t chunk = 0;
    std::chrono::milliseconds interval{0};

    static Reply cut_after_head(int status, std::string body, std::size_t sent) {
        Reply r;
        r.action = Action::CutAfterHead;
        r.status = status;
        r.body = std::move(body);
        r.drop_after = sent;
        return r;
    }
    static Reply endless_body(std::size_t chunk, std::chrono::milliseconds interval, int status = 200) {
        Reply r;
        r.action = Action::EndlessBody;
        r.status = status;
        r.chunk = chunk;
        r.interval = interval;
        return r;
    }
    static Reply endless_head(std::chrono::milliseconds interval) {
        Reply r;
        r.action = Action::EndlessHead;
        r.interval = interval;
        return r;
    }

    static Reply json(int status, std::string body) {
        Reply r;
        r.status = status;
        r.headers.push_back({"Content-Type", "application/json"});
        r.body = std::move(body);
        return r;
    }
    static Reply drop_after_bytes(std::size_t n) {
        Reply r;
        r.action = Action::DropAfterBodyBytes;
        r.drop_after = n;
        return r;
    }
    static Reply stall() {
        Reply r;
        r.action = Action::Stall;
        return r;
    }
    static Reply read_slowly(std::size_t chunk, std::chrono::milliseconds interval, std::size_t stop_after = 0) {
        Reply r;
        r.action = Action::ReadSlowly;
        r.chunk = chunk;
        r.interval = interval;
        r.drop_after = stop_after;
        return r;
    }
};

class RawHttpServer {
public:
    // Called with the whole request (body read).
    using Handler = std::function<Reply(const RecordedRequest&)>;
    // Called with the head only; an answer here replaces reading the body.
    using HeadHook = std::function<std::optional<Reply>(const RecordedRequest&)>;

    // A `receive_buffer_bytes` above zero caps each connection's receive buffer (and so what the
    // peer may have in flight and acknowledged before the server reads it), as a slow link would.
    explicit RawHttpServer(Handler handler, int receive_buffer_bytes = 0) : m_handler(std::move(handler)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Set before listening: accepted connections take it over, and their window scale is
        // chosen from it at the handshake.
        if (receive_buffer_bytes > 0)
            ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0)
            throw std::runtime_error("test server: bind/listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_accept = std::thread([this] { accept_loop(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    ~RawHttpServer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
        }
        m_stop_cv.notify_all();
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_accept.join();
        for (std::thread& t : m_workers) t.join();
    }

    int port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void set_head_hook(HeadHook hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_head_hook = std::move(hook);
    }
    // Headers sent with the interim 100 Continue answer to a request that expects one.
    void set_continue_headers(std::vector<HttpHeader> headers) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_continue_headers = std::move(headers);
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<RecordedRequest> requests_to(std::string_view path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : requests())
            if (r.path() == path) out.push_back(r);
        return out;
    }
    void clear_requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }
    // Connections accepted so far (a kept-alive client opens few).
    int connections() const { return m_connections.load(); }

private:
    void accept_loop() {
        for (;;) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            ++m_connections;
            m_clients.push_back(fd);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool fill(int fd, std::string& buffer) {
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    static std::string render(const Reply& reply) {
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
        for (const HttpHeader& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        out += reply.body;
        return out;
    }

    void stall() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stop_cv.wait(lock, [this] { return m_stopping; });
    }

    void serve(int fd) {
        std::string buffer;
        for (;;) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (!fill(fd, buffer)) return close_client(fd);
            }
            RecordedRequest request;
            std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            std::size_t line_end = head.find("\r\n");
            std::string line = head.substr(0, line_end);
            std::size_t sp1 = line.find(' ');
            std::size_t sp2 = line.rfind(' ');
            request.method = line.substr(0, sp1);
            request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
            while (pos < head.size()) {
                std::size_t next = head.find("\r\n", pos);
                if (next == std::string::npos) next = head.size();
                std::string h = head.substr(pos, next - pos);
                std::size_t colon = h.find(':');
                std::string value = h.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers.push_back({h.substr(0, colon), value});
                pos = next + 2;
            }

            std::optional<Reply> early;
            std::vector<HttpHeader> continue_headers;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_head_hook) early = m_head_hook(request);
                continue_headers = m_continue_headers;
            }
            if (early && early->action == Reply::Action::Stall) {
                record(request);
                stall();
                return close_client(fd);
            }
            const std::string* expect = request.header("Expect");
            if (expect != nullptr && (!early || early->action == Reply::Action::ReadSlowly)) {
                std::string interim = "HTTP/1.1 100 Continue\r\n";
                for (const HttpHeader& h : continue_headers) interim += h.name + ": " + h.value + "\r\n";
                interim += "\r\n";
                if (!send_all(fd, interim)) return close_client(fd);
            }

            const std::string* te = request.header("Transfer-Encoding");
            const std::string* cl = request.header("Content-Length");
            if (te != nullptr) {
                request.chunked = true;
                if (!read_chunked(fd, buffer, request.body)) return close_client(fd);
            } else if (cl != nullptr && early && early->action == Reply::Action::ReadSlowly) {
                std::size_t want = std::stoull(*cl);
                if (!read_slowly(fd, buffer, want, *early)) {
                    record(request);
                    return close_client(fd);
                }
                request.body = buffer.substr(0, want);
                buffer.erase(0, want);
                early.reset();
            } else if (cl != nullptr) {
                std::size_t want = std::stoull(*cl);
                std::size_t limit = early && early->action == Reply::Action::DropAfterBodyBytes
                                        ? std::min(want, early->drop_after)
                                        : want;
                while (buffer.size() < limit) {
                    if (!fill(fd, buffer)) return close_client(fd);
                }
                request.body = buffer.substr(0, limit);
                buffer.erase(0, limit);
                if (early && early->action == Reply::Action::DropAfterBodyBytes) {
                    record(request);
                    return close_client(fd);
                }
            }
            record(request);
            Reply reply = early ? *early : m_handler(request);
            if (reply.delay.count() > 0 && !pause(reply.delay)) return close_client(fd);
            switch (reply.action) {
            case Reply::Action::CutAfterHead: {
                std::string whole = render(reply);
                std::size_t head = whole.size() - reply.body.size();
                send_all(fd, std::string_view(whole).substr(0, head + std::min(reply.drop_after, reply.body.size())));
                return close_client(fd);
            }
            case Reply::Action::EndlessBody: {
                std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
                for (const HttpHeader& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
                head += "Content-Length: 1000000000000\r\n\r\n";
                if (!send_all(fd, head)) return close_client(fd);
                const std::string piece(reply.chunk, 'z');
                while (send_all(fd, piece)) {
                    if (reply.interval.count() > 0 && !pause(reply.interval)) break;
                    if (stopping()) break;
                }
                return close_client(fd);
            }
            case Reply::Action::EndlessHead: {
                if (!send_all(fd, "HTTP/1.1 200 X\r\n")) return close_client(fd);
                for (int i = 0; send_all(fd, "X-More-" + std::to_string(i) + ": yes\r\n"); ++i) {
                    if (!pause(reply.interval)) break;
                }
                return close_client(fd);
            }
            default: break;
            }
            if (!send_all(fd, render(reply))) return close_client(fd);
        }
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    }

    // Waits `d`; false when the server is stopping.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_stop_cv.wait_for(lock, d, [this] { return m_stopping; });
    }

    // Reads the body into `buffer` a piece at a time, pausing between pieces. False when the
    // reply stops reading part way (it then holds the connection until the server stops) or the
    // connection ends.
    bool read_slowly(int fd, std::string& buffer, std::size_t want, const Reply& reply) {
        while (buffer.size() < want) {
            if (reply.drop_after > 0 && buffer.size() >= reply.drop_after) {
                stall();
                return false;
            }
            std::string piece(std::min(reply.chunk, want - buffer.size()), '\0');
            ssize_t n = ::recv(fd, piece.data(), piece.size(), 0);
            if (n <= 0) return false;
            buffer.append(piece.data(), static_cast<std::size_t>(n));
            if (!pause(reply.interval)) return false;
        }
        return true;
    }

    bool read_chunked(int fd, std::string& buffer, std::string& body) {
        for (;;) {
            std::size_t eol;
            while ((eol = buffer.find("\r\n")) == std::string::npos)
                if (!fill(fd, buffer)) return false;
            std::size_t size = std::stoull(buffer.substr(0, eol), nullptr, 16);
            buffer.erase(0, eol + 2);
            while (buffer.size() < size + 2)
                if (!fill(fd, buffer)) return false;
            body += buffer.substr(0, size);
            buffer.erase(0, size + 2);
            if (size == 0) return true;
        }
    }

    void record(const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }

    void close_client(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), fd), m_clients.end());
        ::close(fd);
    }

    Handler m_handler;
    HeadHook m_head_hook;
    std::vector<HttpHeader> m_continue_headers;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
    std::vector<int> m_clients;
    std::vector<RecordedRequest> m_requests;
    std::thread m_accept;
    std::vector<std::thread> m_workers;
};

}  // namespace vx::testing
