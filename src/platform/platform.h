#pragma once

// Small operating-system services shared by several modules. One implementation per OS under
// platform/linux and platform/windows.

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vx::platform {

struct PlatformError {
    std::string message;
};

// The per-user data folder of the program: $XDG_DATA_HOME (else $HOME/.local/share) on Linux,
// the roaming AppData folder on Windows, joined with the identifier. Not created here.
Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier);

// The folder holding the running executable.
Result<std::filesystem::path, PlatformError> executable_dir();

// Bytes available to this user on the volume holding `path`.
Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path);

// Hands the URL to the system's launcher (default browser) without waiting for the browser, which
// is started apart from the program: not its child, its output not on the program's terminal, and
// still running when the program ends.
Result<void, PlatformError> open_url(const std::string& url);

// "linux" or "windows": the session's `os`.
const char* os_name();

// The kind of desktop session the program runs in. Only X11 sessions can be recorded on Linux: on
// Wayland, X11 capture sees only the X clients (or nothing) and input from no one else.
enum class DesktopSession { Windows, X11, Wayland };

// The session kind from the two variables a Linux login sets: XDG_SESSION_TYPE names it when it
// says "x11" or "wayland"; otherwise a WAYLAND_DISPLAY that is set and not empty means Wayland.
DesktopSession desktop_session_from(const std::optional<std::string>& session_type,
                                    const std::optional<std::string>& wayland_display);

// The session this process runs in.
DesktopSession desktop_session();

// The address of the system's settings page for one permission ("screen", "accessibility",
// "microphone"), or nothing when this system has none to open (Linux asks for no permission).
std::optional<std::string> permission_settings_address(const std::string& anchor);

}  // namespace vx::platform
