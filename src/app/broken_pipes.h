#pragma once

namespace vx::app {

// Writes to a pipe whose reader is gone (an exited child) must not end the program: on Linux the
// signal they raise is ignored; on Windows such a write only fails, so nothing is needed.
void ignore_broken_pipes();

}  // namespace vx::app
