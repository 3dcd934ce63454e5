#ifndef _WIN32
#error "Windows back end"
#endif

#include "app/broken_pipes.h"

namespace vx::app {

void ignore_broken_pipes() {}

}  // namespace vx::app
