#pragma once

// Opens a web address in the user's browser. One implementation per OS under platform/linux and
// platform/windows.

#include "common/result.h"
#include "system/platform_error.h"

#include <string>

namespace vx::system {

// Hands the URL to the system's launcher (default browser) without waiting for the browser, which
// is started apart from the program: not its child, its output not on the program's terminal, and
// still running when the program ends.
Result<void, PlatformError> open_url(const std::string& url);

}  // namespace vx::system
