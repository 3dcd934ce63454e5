#pragma once

// The desktop the program runs on: its kind of session, its windows, its permission settings.
// One implementation per OS under platform/linux and platform/windows.

#include <cstdint>
#include <optional>
#include <string>

namespace vx::system {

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

// Asks the desktop to bring the top-level window of process `pid` to the front (restored from a
// minimised state and focused) where the system allows it. False when no window of it was found.
bool bring_window_forward(std::uint64_t pid);

// The address of the system's settings page for one permission ("screen", "accessibility",
// "microphone"), or nothing when this system has none to open (Linux asks for no permission).
std::optional<std::string> permission_settings_address(const std::string& anchor);

}  // namespace vx::system
