#ifndef __linux__
#error "Linux back end"
#endif

#include "auth/loopback_socket.h"

#include "common/system_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace vx::auth::net {
namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.get()); }

}  // namespace

namespace detail {

void shutdown_send(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_WR); }

Result<std::vector<std::size_t>, std::string> poll_sockets(const std::vector<const Socket*>& sockets,
                                                           Readiness readiness, int timeout_ms) {
    const short events = readiness == Readiness::Readable ? POLLIN : POLLOUT;
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (const Socket* socket : sockets) fds.push_back(pollfd{fd_of(*socket), events, 0});
    while (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno != EINTR) return fail(SystemError::from_errno("poll", errno).text());
    }
    return ready_indices(fds);
}

std::optional<std::size_t> send_some(const Socket& socket, std::string_view bytes) {
    while (true) {
        const ssize_t n = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::size_t{0};
        return std::nullopt;
    }
}

}  // namespace detail

Result<Socket, std::string> listen_loopback(std::uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return fail(SystemError::from_errno("socket", errno).text());
    int on = 1;
    // Lets a new sign-in bind while connections of the last one sit in TIME_WAIT; it does not let
    // two listeners share a port on Linux.
    ::setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(SystemError::from_errno("bind", errno).text());
    // A full accept queue drops new connections until the client's SYN is retried a second or
    // more later; a deep queue lets a burst of local connections wait here instead.
    if (::listen(fd_of(socket), SOMAXCONN) != 0) return fail(SystemError::from_errno("listen", errno).text());
    return socket;
}

std::uint16_t local_port(const Socket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

Result<std::optional<Socket>, std::string> accept_pending(const Socket& listener) {
    while (true) {
        int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return std::optional<Socket>(Socket(fd));
        if (errno == EINTR) continue;
        // A connection that went away before we took it is no error of ours.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::optional<Socket>();
        return fail(SystemError::from_errno("accept4", errno).text());
    }
}

Result<Received, std::string> receive(const Socket& socket, char* buffer, std::size_t size) {
    while (true) {
        ssize_t n = ::recv(fd_of(socket), buffer, size, 0);
        if (n > 0) return Received{ReceiveStatus::Data, static_cast<std::size_t>(n)};
        if (n == 0) return Received{ReceiveStatus::Closed, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Received{ReceiveStatus::WouldBlock, 0};
        if (errno == ECONNRESET) return Received{ReceiveStatus::Closed, 0};
        return fail(SystemError::from_errno("recv", errno).text());
    }
}

}  // namespace vx::auth::net
