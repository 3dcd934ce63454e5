#ifndef _WIN32
#error "socket_progress_windows.cpp is the Windows back end"
#endif

// TCP_INFO_v0 is declared only for Windows 10 1703 and later targets; the query itself fails
// cleanly on an older system, which then reports nothing.
#if !defined(NTDDI_VERSION) || NTDDI_VERSION < 0x0A000003
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif

#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include "common/platform/socket_port.h"
#include "common/socket_progress.h"

namespace vx::http {

// SIO_TCP_INFO (Windows 10 1703 and later): of the bytes sent so far, those not in flight have
// been acknowledged. Systems without the query (older Windows, Wine) answer an error.
std::optional<std::uint64_t> acknowledged_bytes(NativeSocket socket) {
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) != 0)
        return std::nullopt;
    if (returned < sizeof info || info.BytesOut < info.BytesInFlight) return std::nullopt;
    return static_cast<std::uint64_t>(info.BytesOut - info.BytesInFlight);
}

std::optional<int> detail::socket_port(NativeSocket socket, SocketEnd end) {
    const auto s = static_cast<SOCKET>(socket);
    sockaddr_storage address{};
    int length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((end == SocketEnd::Local ? getsockname(s, raw, &length) : getpeername(s, raw, &length)) != 0)
        return std::nullopt;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

}  // namespace vx::http
