#pragma once

// Owners for Xlib: a connection (XCloseDisplay when it goes) and memory Xlib allocated for the
// caller (XFree). Each adopts what it is given.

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

// A property's data, a window's children, a name: whatever Xlib hands over for XFree.
struct X11Free {
    void operator()(void* data) const {
        if (data != nullptr) XFree(data);
    }
};
template <class T>
using X11Ptr = std::unique_ptr<T, X11Free>;

// Opens $DISPLAY (or `name`); empty when there is no X server to reach.
inline X11Display open_x11_display(const char* name = nullptr) { return X11Display(XOpenDisplay(name)); }

}  // namespace vx
