#ifndef __linux__
#error "Linux back end"
#endif

#include "app/broken_pipes.h"

#include "app/log_target.h"
#include "common/log.h"
#include "common/system_error.h"

#include <cerrno>
#include <csignal>

namespace vx::app {

void ignore_broken_pipes() {
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        log::warn(kAppLogTarget, "a write to a pipe whose reader is gone may end the program",
                  {{"error", SystemError::from_errno("signal", errno).text()}});
}

}  // namespace vx::app
