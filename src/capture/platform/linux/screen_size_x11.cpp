#ifndef __linux__
#error "X11 screen size is for Linux builds"
#endif

#include "capture/screen_size.h"

#include <X11/Xlib.h>

namespace vx::capture {

ScreenSize screen_size() {
    // No display (no X server, DISPLAY unset) answers like a system that reports no size.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return screen_size_from(0, 0);
    const int screen = DefaultScreen(display);
    const long long width = DisplayWidth(display, screen);
    const long long height = DisplayHeight(display, screen);
    XCloseDisplay(display);
    return screen_size_from(width, height);
}

}  // namespace vx::capture
