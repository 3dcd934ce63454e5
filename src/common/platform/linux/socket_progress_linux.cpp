#ifndef __linux__
#error "socket_progress_linux.cpp is the Linux back end"
#endif

#include "common/socket_progress.h"

#include "common/platform/socket_port.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace vx::http {

// tcp(7): TCP_INFO fills as much of struct tcp_info as the running kernel knows; tcpi_bytes_acked
// (RFC 4898's tcpEStatsAppHCThruOctetsAcked) came with Linux 4.1, so a shorter answer means the
// kernel cannot tell.
std::optional<std::uint64_t> acknowledged_bytes(NativeSocket socket) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
    if (len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
    return static_cast<std::uint64_t>(info.tcpi_bytes_acked);
}

std::optional<int> detail::socket_port(NativeSocket socket, SocketEnd end) {
    const int fd = static_cast<int>(socket);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((end == SocketEnd::Local ? ::getsockname(fd, raw, &length) : ::getpeername(fd, raw, &length)) != 0)
        return std::nullopt;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

}  // namespace vx::http
