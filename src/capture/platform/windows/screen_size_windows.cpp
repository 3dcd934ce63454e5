#ifndef _WIN32
#error "GetSystemMetrics screen size is for Windows builds"
#endif

#include "capture/screen_size.h"

#include <windows.h>

namespace vx::capture {

ScreenSize screen_size() { return screen_size_from(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)); }

}  // namespace vx::capture
