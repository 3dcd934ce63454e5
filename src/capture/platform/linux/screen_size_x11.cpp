#ifndef __linux__
#error "X11 screen size is for Linux builds"
#endif

#include "capture/screen_size.h"

#include "common/platform/linux/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace vx::capture {

namespace {

struct MonitorsFree {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
using Monitors = std::unique_ptr<XRRMonitorInfo[], MonitorsFree>;

struct Rectangle {
    long long x = 0, y = 0, width = 0, height = 0;
};

// The primary monitor, else the first; nothing when the server has no RandR 1.5 monitors.
bool primary_monitor(Display* display, Window root, Rectangle& out) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
    if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) return false;
    int count = 0;
    const Monitors monitors(XRRGetMonitors(display, root, True, &count));
    if (!monitors) return false;
    const XRRMonitorInfo* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].width <= 0 || monitors[i].height <= 0) continue;
        if (chosen == nullptr) chosen = &monitors[i];
        if (monitors[i].primary) {
            chosen = &monitors[i];
            break;
        }
    }
    if (chosen == nullptr) return false;
    out = Rectangle{chosen->x, chosen->y, chosen->width, chosen->height};
    return true;
}

}  // namespace

ScreenSize screen_size() {
    // No display (no X server, DISPLAY unset) answers like a system that reports no size.
    const X11Display display = open_x11_display();
    if (!display) return screen_size_from(0, 0);
    const int screen = DefaultScreen(display.get());
    Rectangle area{0, 0, DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
    primary_monitor(display.get(), RootWindow(display.get(), screen), area);
    ScreenSize size = screen_size_from(area.width, area.height);
    size.x = static_cast<std::int32_t>(area.x);
    size.y = static_cast<std::int32_t>(area.y);
    return size;
}

}  // namespace vx::capture
