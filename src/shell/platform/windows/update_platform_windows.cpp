#ifndef _WIN32
#error "Windows back end"
#endif

#include "shell/updater.h"

namespace vx::shell {

const char* const kUpdatePlatform = "windows-x86_64";

}  // namespace vx::shell
