#include "app/commands.h"

#include "common/web_url.h"
#include "system/desktop.h"

#include <optional>
#include <string>
#include <utility>

namespace vx::app {
namespace {

constexpr const char* kNoPermissionSettings =
    "this desktop has no permission settings to open; Zelvane can already record the screen, input, "
    "accessibility and microphone";

// What the screen and accessibility permissions need on Wayland is a different session, not a
// setting: say so wherever the page asks about them.
bool needs_x11_session(const DispatcherOptions& options, const std::string& kind) {
    return on_wayland(options) && (kind == "screen" || kind == "accessibility");
}

}  // namespace

const char* const kWaylandSession =
    "This desktop runs a Wayland session, and Zelvane records X11 sessions only. To record, log out, "
    "choose an X11 session at the login screen (the session menu next to the password field, for example "
    "\"GNOME on Xorg\" or \"Plasma (X11)\"), and sign in again.";

bool on_wayland(const DispatcherOptions& options) {
    return options.desktop_session && options.desktop_session() == system::DesktopSession::Wayland;
}

// Both texts are fixed whatever version the program is configured with: the page shows the
// configured version, which it asks the shell's own version command for, and never calls app_info.
CommandResult app_info() { return ordered_json{{"name", "Zelvane"}, {"version", "0.0.0"}}; }

Result<ordered_json, std::string> open_url(const DispatcherOptions& options, const std::string& text) {
    auto url = parse_web_url(text);
    if (!url) return fail(std::string("invalid url"));
    if (url->scheme != "https" && url->scheme != "http")
        return fail("refusing to open non-web URL scheme: " + url->scheme);
    VX_TRY_VOID(options.launch_url(url->href));
    return ordered_json(nullptr);
}

CommandResult close_window(shell::Window& window) {
    auto closed = window.close();
    if (!closed) return fail(closed.error().message);
    return ordered_json(nullptr);
}

Result<ordered_json, std::string> permission_status(const DispatcherOptions& options) {
    const bool desktop = !on_wayland(options);
    return ordered_json{{"screen_recording", desktop}, {"accessibility", desktop}, {"microphone", true}};
}

Result<ordered_json, std::string> request_permission(const DispatcherOptions& options, const std::string& kind) {
    if (needs_x11_session(options, kind)) return fail(std::string(kWaylandSession));
    return ordered_json(nullptr);
}

Result<ordered_json, std::string> open_permission_settings(const DispatcherOptions& options, const std::string& kind) {
    static const std::pair<const char*, const char*> anchors[] = {{"screen", "Privacy_ScreenCapture"},
                                                                  {"accessibility", "Privacy_Accessibility"},
                                                                  {"microphone", "Privacy_Microphone"}};
    for (const auto& [k, anchor] : anchors) {
        if (kind != k) continue;
        if (needs_x11_session(options, kind)) return fail(std::string(kWaylandSession));
        const std::optional<std::string> address = system::permission_settings_address(anchor);
        if (!address) return fail(std::string("could not open System Settings: ") + kNoPermissionSettings);
        auto launched = options.launch_url(*address);
        if (!launched) return fail("could not open System Settings: " + launched.error());
        return ordered_json(nullptr);
    }
    return fail("unknown permission kind: " + kind);
}

}  // namespace vx::app
