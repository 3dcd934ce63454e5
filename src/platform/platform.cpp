#include "platform/platform.h"

#include <system_error>

namespace vx::platform {

Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path) {
    std::error_code error;
    auto info = std::filesystem::space(path, error);
    if (error) return fail(PlatformError{error.message()});
    return static_cast<std::uint64_t>(info.available);
}

DesktopSession desktop_session_from(const std::optional<std::string>& session_type,
                                    const std::optional<std::string>& wayland_display) {
    if (session_type == "wayland") return DesktopSession::Wayland;
    if (session_type == "x11") return DesktopSession::X11;
    if (wayland_display && !wayland_display->empty()) return DesktopSession::Wayland;
    return DesktopSession::X11;
}

}  // namespace vx::platform
