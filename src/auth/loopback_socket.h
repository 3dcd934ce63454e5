#pragma once

// The few socket calls the callback listener needs, over TCP on 127.0.0.1. One implementation
// per OS under platform/. Sockets are non-blocking; waits take an absolute deadline.

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::auth::net {

using Clock = std::chrono::steady_clock;

class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) : m_handle(handle) {}
    Socket(Socket&& other) noexcept : m_handle(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool valid() const { return m_handle != kInvalid; }
    std::intptr_t handle() const { return m_handle; }
    std::intptr_t release();

    static constexpr std::intptr_t kInvalid = -1;

private:
    std::intptr_t m_handle = kInvalid;
};

// A listening socket on 127.0.0.1:port (address reuse on, so the ports of the last sign-in's
// closed connections do not block the next one). The error is the system's text.
[[nodiscard]] Result<Socket, std::string> listen_loopback(std::uint16_t port);
std::uint16_t local_port(const Socket& socket);

// Waits until one of the sockets can be read (or has a pending connection) or `until` passes.
// Gives the indices of the ready sockets, empty at the deadline.
[[nodiscard]] Result<std::vector<std::size_t>, std::string> wait_readable(const std::vector<const Socket*>& sockets,
                                                                          Clock::time_point until);

// A pending connection, or nothing when none is waiting.
[[nodiscard]] Result<std::optional<Socket>, std::string> accept_pending(const Socket& listener);

enum class ReceiveStatus { Data = 1, Closed, WouldBlock };
struct Received {
    ReceiveStatus status;
    std::size_t bytes = 0;
};
// Reads what is there. A reset by the peer reads as Closed.
[[nodiscard]] Result<Received, std::string> receive(const Socket& socket, char* buffer, std::size_t size);

// Sends the bytes, waiting at most until `until`; failures are ignored (the peer may be gone).
// Never raises SIGPIPE.
void send_best_effort(const Socket& socket, std::string_view bytes, Clock::time_point until);

// Closes so the peer reads the whole answer rather than a reset: shuts the write side, reads and
// drops what the peer still sends (at most 64 KiB, until a short quiet gap or `until`), then closes.
void close_gracefully(Socket socket, Clock::time_point until);

// The time-out to hand poll for a wait that ends at `until`: 0 once it has passed, else the time
// left rounded up, at most a minute (the caller polls again while time is left).
int poll_timeout_ms(Clock::time_point until);

// The socket calls each back end supplies to the portable code above.
namespace detail {

// Shuts the write side; the peer reads the end of the stream.
void shutdown_send(const Socket& socket);
// Whether the socket has something to read within `timeout_ms`: false at the time-out or on an error.
bool readable_within(const Socket& socket, int timeout_ms);

}  // namespace detail

}  // namespace vx::auth::net
