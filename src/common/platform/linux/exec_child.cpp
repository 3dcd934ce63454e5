#ifndef __linux__
#error "POSIX child processes are for Linux builds"
#endif

#include "common/platform/linux/exec_child.h"

#include "common/platform/linux/close_on_exec.h"
#include "common/platform/linux/start_signals.h"

#include <cerrno>

#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace vx {
namespace {

[[noreturn]] void report_and_exit(int report_fd, int error) {
    (void)!write(report_fd, &error, sizeof error);  // the parent reads it, or has gone and needs no word
    _exit(127);
}

}  // namespace

// Between fork and exec only async-signal-safe calls: everything is prepared beforehand.
void exec_child(pid_t parent, int death_signal, const int stdio[3], int report_fd, const char* path,
                char* const* argv) {
    prctl(PR_SET_PDEATHSIG, death_signal);
    // The parent may have died before the signal was armed.
    if (getppid() != parent) _exit(127);
    // The program's own ignores (SIGPIPE) and its watcher's must not reach the program run here.
    reset_signals_for_child();
    for (int target = 0; target < 3; ++target) {
        if (dup2(stdio[target], target) < 0) report_and_exit(report_fd, errno);
    }
    // Descriptors other libraries opened without close-on-exec must not reach the child.
    if (const int error = mark_close_on_exec_from(3); error != 0) report_and_exit(report_fd, error);
    execve(path, argv, environ);
    report_and_exit(report_fd, errno);
}

}  // namespace vx
