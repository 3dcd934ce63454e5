#ifndef __linux__
#error "Linux back end"
#endif

#include "shell/updater.h"

namespace vx::shell {

const char* const kUpdatePlatform = "linux-x86_64";

}  // namespace vx::shell
