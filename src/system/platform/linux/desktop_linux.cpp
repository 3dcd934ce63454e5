#ifndef __linux__
#error "Linux back end"
#endif

#include "system/desktop.h"

#include "common/env.h"
#include "common/platform/linux/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace vx::system {
namespace {

// One property of a window as 32-bit items (Xlib hands them over as longs).
std::vector<unsigned long> window_property(Display* display, Window window, Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &actual_format,
                                          &count, &after, &raw);
    // Ours to free whatever the call answered.
    const X11Ptr<unsigned char> data(raw);
    std::vector<unsigned long> items;
    if (status == Success && data != nullptr && actual_type == type && actual_format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data.get());
        items.assign(values, values + count);
    }
    return items;
}

}  // namespace

// The window manager's list of client windows, each with the process id its client put on it,
// and an EWMH activation request for the first that belongs to `pid`; window managers that
// follow EWMH restore and focus the window.
bool bring_window_forward(std::uint64_t pid) {
    const X11Display display = open_x11_display();
    if (!display) return false;
    const Window root = DefaultRootWindow(display.get());
    const Atom client_list = XInternAtom(display.get(), "_NET_CLIENT_LIST", False);
    const Atom wm_pid = XInternAtom(display.get(), "_NET_WM_PID", False);
    const Atom active = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    bool found = false;
    for (unsigned long window : window_property(display.get(), root, client_list, XA_WINDOW)) {
        auto owner = window_property(display.get(), static_cast<Window>(window), wm_pid, XA_CARDINAL);
        if (owner.empty() || owner.front() != pid) continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = active;
        event.xclient.format = 32;
        // Source 2: asked for on the user's behalf (they just started the program again), which
        // focus-stealing prevention lets through.
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        found = true;
        break;
    }
    XSync(display.get(), False);
    return found;
}

const char* os_name() { return "linux"; }

DesktopSession desktop_session() {
    return desktop_session_from(env_var("XDG_SESSION_TYPE"), env_var("WAYLAND_DISPLAY"));
}

// An X11 desktop grants screen capture, input and accessibility to every program of the user, and
// the sound server has no per-program consent: there is no settings page to send anyone to.
std::optional<std::string> permission_settings_address(const std::string&) { return std::nullopt; }

}  // namespace vx::system
