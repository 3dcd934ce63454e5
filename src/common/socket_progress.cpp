#include "common/socket_progress.h"

#include "common/platform/socket_port.h"

namespace vx::http {

std::optional<SocketPorts> socket_ports(NativeSocket socket) {
    const std::optional<int> local = detail::socket_port(socket, detail::SocketEnd::Local);
    if (!local) return std::nullopt;
    const std::optional<int> remote = detail::socket_port(socket, detail::SocketEnd::Remote);
    if (!remote) return std::nullopt;
    return SocketPorts{*local, *remote};
}

}  // namespace vx::http
