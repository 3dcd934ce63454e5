#pragma once

// The few socket calls the callback listener needs, over TCP on 127.0.0.1. One implementation
// per OS under platform/. Sockets are non-blocking; waits take an absolute deadline.

#include "common/native_handle.h"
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

// A socket, closed when it goes.
using Socket = vx::NativeSocket;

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

enum class Readiness { Readable, Writable };
// One wait of at most `timeout_ms` for the sockets to become readable (a pending connection
// included) or writable; a socket with an error or a closed peer counts as ready. Gives the
// indices of the ready sockets, empty at the time-out. The error is the system's text.
[[nodiscard]] Result<std::vector<std::size_t>, std::string> poll_sockets(const std::vector<const Socket*>& sockets,
                                                                         Readiness readiness, int timeout_ms);

// The indices of the poll entries (pollfd, WSAPOLLFD) that came back with an event.
template <class PollEntry>
std::vector<std::size_t> ready_indices(const std::vector<PollEntry>& entries) {
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].revents != 0) ready.push_back(i);
    return ready;
}

// Sends what the socket takes now: the count of bytes taken (not necessarily all), 0 when its
// buffer is full, nothing when the send failed. Never raises SIGPIPE.
std::optional<std::size_t> send_some(const Socket& socket, std::string_view bytes);

}  // namespace detail

}  // namespace vx::auth::net
