#pragma once

// The watcher process of a child started with OnParentDeath::TerminateThenKill, and the program's
// side of the pipes between them.
//
// The watcher is a fork of the program that never execs and becomes the child's parent. Over its
// status pipe it sends one int, the child's pid (or minus the errno of a failed fork), then, when
// the child has ended, a second one, its wait status. Its control pipe is the program's to write:
// a byte asks for a SIGKILL; the end of the stream means the program has gone. The watcher itself
// ignores SIGINT, SIGHUP and SIGTERM (they are its child's to handle) and starts its child with the
// signal dispositions the program started with.

#include <sys/types.h>

namespace vx {

// Runs the watcher in the process just forked; never returns. `stdio` and `report_fd` are handed
// on to the child; the child gets one SIGTERM and grace_ms to finish once the program has gone.
[[noreturn]] void run_watcher(const int stdio[3], int report_fd, int control_fd, int status_fd, const char* path,
                              char* const* argv, int grace_ms);

// One int from the watcher: 1 when read, 0 at the end of its stream, -1 when the read failed.
int read_int(int fd, int& value);

// A descriptor that becomes readable when `pid` ends, or -1.
int pidfd_open(pid_t pid);

// The watcher waits on its child through a pidfd (Linux 5.3 and later).
bool pidfds_supported();

}  // namespace vx
