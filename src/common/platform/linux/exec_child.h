#pragma once

// The child's side of a spawn, between fork and exec.

#include <sys/types.h>

namespace vx {

// Arms `death_signal` for when `parent` ends, gives the child the signal dispositions the program
// started with and an empty mask, installs the three descriptors of `stdio` as the standard
// streams, marks every other descriptor close-on-exec and executes `path`. Only async-signal-safe
// calls: everything is prepared before the fork. On failure the errno goes to `report_fd` and the
// child exits with 127.
[[noreturn]] void exec_child(pid_t parent, int death_signal, const int stdio[3], int report_fd, const char* path,
                             char* const* argv);

}  // namespace vx
