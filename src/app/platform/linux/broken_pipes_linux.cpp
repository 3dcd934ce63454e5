#ifndef __linux__
#error "Linux back end"
#endif

#include "app/broken_pipes.h"

#include <csignal>

namespace vx::app {

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vx::app
