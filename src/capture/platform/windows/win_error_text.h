#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <string>
#include <windows.h>

namespace vx::capture {

// A system error as "message (0xHHHHHHHH)" with the error's HRESULT, or the HRESULT alone when the
// system has no message for it.
std::string win_error_text(DWORD error);

}  // namespace vx::capture
