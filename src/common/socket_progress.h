#pragma once

// What the peer has acknowledged on a TCP connection. A sender's count of the bytes it handed to
// its socket stops moving once the whole request sits in the socket's buffers, which on a slow
// link can take minutes to drain; the acknowledged count goes on moving until the last byte has
// arrived, so it tells a slow link from a dead one.

#include <cstdint>
#include <optional>

namespace vx::http {

// The socket as the transfer library names it (a descriptor, or a Windows SOCKET).
using NativeSocket = std::uintptr_t;

// The bytes of data the peer has acknowledged on this connection since it opened; nothing when
// the system cannot tell (not a TCP socket, or a system without the query). Never blocks.
std::optional<std::uint64_t> acknowledged_bytes(NativeSocket socket);

struct SocketPorts {
    int local = 0;
    int remote = 0;
};

// The local and remote port of a connected socket; nothing when it is not one (closed, or its
// number now names something else).
std::optional<SocketPorts> socket_ports(NativeSocket socket);

}  // namespace vx::http
