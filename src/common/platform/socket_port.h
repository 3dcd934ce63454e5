#pragma once

// The port of one end of a connected socket, as each system's file reads it (getsockname and
// getpeername, whose address types differ by system). socket_ports pairs the two ends.

#include "common/socket_progress.h"

#include <optional>

namespace vx::http::detail {

enum class SocketEnd : unsigned char { Local, Remote };

// Nothing when the system cannot tell (the socket closed, not connected) or the address is not
// IPv4 or IPv6.
std::optional<int> socket_port(NativeSocket socket, SocketEnd end);

}  // namespace vx::http::detail
