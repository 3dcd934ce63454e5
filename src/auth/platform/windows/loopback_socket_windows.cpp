#ifndef _WIN32
#error "Windows back end"
#endif

#include "auth/loopback_socket.h"

#include "common/system_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

namespace vx::auth::net {
namespace {

SOCKET socket_of(const Socket& socket) { return static_cast<SOCKET>(socket.get()); }

// Winsock needs one WSAStartup per process before its first call; it is never undone, since
// sockets may still be closing while the process ends.
Result<void, std::string> start_winsock() {
    static std::once_flag once;
    static int started = -1;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0) return fail(SystemError::windows("WSAStartup", static_cast<std::uint32_t>(started)).text());
    return {};
}

bool would_block(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }

}  // namespace

namespace detail {

void shutdown_send(const Socket& socket) { ::shutdown(socket_of(socket), SD_SEND); }

Result<std::vector<std::size_t>, std::string> poll_sockets(const std::vector<const Socket*>& sockets,
                                                           Readiness readiness, int timeout_ms) {
    const SHORT events = readiness == Readiness::Readable ? POLLRDNORM : POLLWRNORM;
    std::vector<WSAPOLLFD> fds;
    fds.reserve(sockets.size());
    for (const Socket* socket : sockets) fds.push_back(WSAPOLLFD{socket_of(*socket), events, 0});
    if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms) == SOCKET_ERROR)
        return fail(SystemError::windows("WSAPoll", static_cast<std::uint32_t>(::WSAGetLastError())).text());
    return ready_indices(fds);
}

// Winsock raises no signal for a peer that has gone; a failed send just ends the attempt.
std::optional<std::size_t> send_some(const Socket& socket, std::string_view bytes) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = ::send(socket_of(socket), bytes.data(), chunk, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == SOCKET_ERROR && would_block(::WSAGetLastError())) return std::size_t{0};
    return std::nullopt;
}

}  // namespace detail

Result<Socket, std::string> listen_loopback(std::uint16_t port) {
    if (auto started = start_winsock(); !started) return fail(started.error());
    // Not inheritable: a child started while we listen must not keep the port.
    SOCKET raw = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET)
        return fail(SystemError::windows("WSASocketW", static_cast<std::uint32_t>(::WSAGetLastError())).text());
    Socket socket(static_cast<std::intptr_t>(raw));
    // Windows lets SO_REUSEADDR take over a port another program listens on; exclusive use keeps
    // the port ours while still binding over connections of the last sign-in in TIME_WAIT.
    BOOL on = TRUE;
    ::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    u_long non_blocking = 1;
    if (::ioctlsocket(raw, FIONBIO, &non_blocking) != 0)
        return fail(SystemError::windows("ioctlsocket", static_cast<std::uint32_t>(::WSAGetLastError())).text());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(SystemError::windows("bind", static_cast<std::uint32_t>(::WSAGetLastError())).text());
    if (::listen(raw, 16) != 0)
        return fail(SystemError::windows("listen", static_cast<std::uint32_t>(::WSAGetLastError())).text());
    return socket;
}

std::uint16_t local_port(const Socket& socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(socket_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

Result<std::optional<Socket>, std::string> accept_pending(const Socket& listener) {
    SOCKET raw = ::accept(socket_of(listener), nullptr, nullptr);
    if (raw != INVALID_SOCKET) {
        Socket socket(static_cast<std::intptr_t>(raw));
        // An accepted socket inherits the listener's non-blocking mode; it is kept from children.
        ::SetHandleInformation(reinterpret_cast<HANDLE>(raw), HANDLE_FLAG_INHERIT, 0);
        return std::optional<Socket>(std::move(socket));
    }
    const int code = ::WSAGetLastError();
    // A connection that went away before we took it is no error of ours.
    if (would_block(code) || code == WSAECONNRESET || code == WSAECONNABORTED) return std::optional<Socket>();
    return fail(SystemError::windows("accept", static_cast<std::uint32_t>(code)).text());
}

Result<Received, std::string> receive(const Socket& socket, char* buffer, std::size_t size) {
    const int wanted = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    int n = ::recv(socket_of(socket), buffer, wanted, 0);
    if (n > 0) return Received{ReceiveStatus::Data, static_cast<std::size_t>(n)};
    if (n == 0) return Received{ReceiveStatus::Closed, 0};
    const int code = ::WSAGetLastError();
    if (would_block(code)) return Received{ReceiveStatus::WouldBlock, 0};
    if (code == WSAECONNRESET || code == WSAECONNABORTED) return Received{ReceiveStatus::Closed, 0};
    return fail(SystemError::windows("recv", static_cast<std::uint32_t>(code)).text());
}

}  // namespace vx::auth::net
