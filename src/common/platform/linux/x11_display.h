#pragma once

// The owner of an Xlib connection: XCloseDisplay when it goes.

#ifndef __linux__
#error "Linux only"
#endif

#include <X11/Xlib.h>

#include <memory>

namespace vx {

struct X11DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using X11Display = std::unique_ptr<Display, X11DisplayCloser>;

// Opens $DISPLAY (or `name`); empty when there is no X server to reach.
inline X11Display open_x11_display(const char* name = nullptr) { return X11Display(XOpenDisplay(name)); }

}  // namespace vx
