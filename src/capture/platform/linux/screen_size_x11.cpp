#ifndef __linux__
#error "X11 screen size is for Linux builds"
#endif

#include "capture/screen_size.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vx::capture {

namespace {

struct Rectangle {
    long long x = 0, y = 0, width = 0, height = 0;
};

// The primary monitor, else the first; nothing when the server has no RandR 1.5 monitors.
bool primary_monitor(Display* display, Window root, Rectangle& out) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
    if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) return false;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (monitors == nullptr) return false;
    const XRRMonitorInfo* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].width <= 0 || monitors[i].height <= 0) continue;
        if (chosen == nullptr) chosen = &monitors[i];
        if (monitors[i].primary) {
            chosen = &monitors[i];
            break;
        }
    }
    if (chosen != nullptr) out = Rectangle{chosen->x, chosen->y, chosen->width, chosen->height};
    XRRFreeMonitors(monitors);
    return chosen != nullptr;
}

}  // namespace

ScreenSize screen_size() {
    // No display (no X server, DISPLAY unset) answers like a system that reports no size.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return screen_size_from(0, 0);
    const int screen = DefaultScreen(display);
    Rectangle area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    primary_monitor(display, RootWindow(display, screen), area);
    XCloseDisplay(display);
    ScreenSize size = screen_size_from(area.width, area.height);
    size.x = static_cast<std::int32_t>(area.x);
    size.y = static_cast<std::int32_t>(area.y);
    return size;
}

}  // namespace vx::capture
