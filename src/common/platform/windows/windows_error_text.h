#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <string>
#include <windows.h>

namespace vx {

// A system error code as the system's message with the code, "message (error N)", or "error N"
// when the system has no message for it: SystemError::windows's message, for callers that name
// no call.
std::string windows_error_text(DWORD code);

}  // namespace vx
