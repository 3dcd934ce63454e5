#include "system/desktop.h"

namespace vx::system {

DesktopSession desktop_session_from(const std::optional<std::string>& session_type,
                                    const std::optional<std::string>& wayland_display) {
    if (session_type == "wayland") return DesktopSession::Wayland;
    if (session_type == "x11") return DesktopSession::X11;
    if (wayland_display && !wayland_display->empty()) return DesktopSession::Wayland;
    return DesktopSession::X11;
}

}  // namespace vx::system
