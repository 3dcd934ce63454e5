#ifndef __linux__
#error "socket_progress_linux.cpp is the Linux back end"
#endif

#include "common/socket_progress.h"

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

namespace {

std::optional<int> port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

}  // namespace

std::optional<SocketPorts> socket_ports(NativeSocket socket) {
    const int fd = static_cast<int>(socket);
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t local_len = sizeof local;
    socklen_t remote_len = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0)
        return std::nullopt;
    std::optional<int> local_port = port_of(local);
    std::optional<int> remote_port = port_of(remote);
    if (!local_port || !remote_port) return std::nullopt;
    return SocketPorts{*local_port, *remote_port};
}

}  // namespace vx::http
