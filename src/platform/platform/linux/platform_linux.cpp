#include "platform/platform.h"

#include "common/env.h"

#include <cstdlib>
#include <system_error>

namespace vx::platform {

Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return fail(PlatformError{"no home directory (HOME is unset)"});
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path) {
    std::error_code error;
    auto info = std::filesystem::space(path, error);
    if (error) return fail(PlatformError{error.message()});
    return static_cast<std::uint64_t>(info.available);
}

Result<std::filesystem::path, PlatformError> executable_dir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(PlatformError{"cannot read /proc/self/exe: " + error.message()});
    return exe.parent_path();
}

const char* os_name() { return "linux"; }

DesktopSession desktop_session() {
    return desktop_session_from(env_var("XDG_SESSION_TYPE"), env_var("WAYLAND_DISPLAY"));
}

// An X11 desktop grants screen capture, input and accessibility to every program of the user, and
// the sound server has no per-program consent: there is no settings page to send anyone to.
std::optional<std::string> permission_settings_address(const std::string&) { return std::nullopt; }

}  // namespace vx::platform
