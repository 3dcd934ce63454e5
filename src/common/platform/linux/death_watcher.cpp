#ifndef __linux__
#error "the death watcher is for Linux builds"
#endif

#include "common/platform/linux/death_watcher.h"

#include "common/platform/linux/close_on_exec.h"
#include "common/platform/linux/exec_child.h"
#include "common/platform/linux/start_signals.h"
#include "common/platform/linux/unique_fd.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace vx {

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool pidfds_supported() {
    static const bool supported = UniqueFd(pidfd_open(getpid())).valid();
    return supported;
}

namespace {

void sort_small(int* values, int count) {
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && values[j - 1] > values[j]; --j) {
            const int swap = values[j];
            values[j] = values[j - 1];
            values[j - 1] = swap;
        }
}

bool write_int(int fd, int value) {
    ssize_t put;
    while ((put = ::write(fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return put == static_cast<ssize_t>(sizeof value);
}

}  // namespace

// The parent of a child started with OnParentDeath::TerminateThenKill: a fork of the program that
// never execs, so only async-signal-safe calls. It tells the program the child's pid, then its
// wait status when it has ended, over `status_fd`. On `control_fd` a byte from the program asks
// for a SIGKILL; the end of the stream means the program has gone: the child gets one SIGTERM and
// grace_ms to finish, then a SIGKILL. Being single-threaded, the watcher also makes the child's
// own parent-death signal fire exactly once, should the watcher itself be killed.
void run_watcher(const int stdio[3], int report_fd, int control_fd, int status_fd, const char* path, char* const* argv,
                 int grace_ms) {
    // The child's ends, the watcher's to close once the child has its copies; reset explicitly,
    // since _exit runs no destructor.
    UniqueFd child_ends[4] = {UniqueFd(stdio[0]), UniqueFd(stdio[1]), UniqueFd(stdio[2]), UniqueFd(report_fd)};
    // Any other descriptor held here (a pipe of ours, the log) would keep its reader waiting.
    int keep[6] = {stdio[0], stdio[1], stdio[2], report_fd, control_fd, status_fd};
    sort_small(keep, 6);
    close_all_but(keep, 6);
    // The program's handlers are not the watcher's: one run here would act on the program's
    // descriptors, or end the watcher at a second signal, and the child would get SIGKILL instead of
    // its grace.
    restore_start_signals();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The program may be gone when the watcher reports; that must not end the watcher.
    sigaction(SIGPIPE, &ignore, nullptr);
    // A Ctrl-C, hang-up or termination sent to the whole process group (or to every process of the
    // service) reaches the child too, which handles it: the watcher stays to see its end. It ends
    // when the program has gone and the child has had its grace, or by SIGKILL.
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGHUP, &ignore, nullptr);
    sigaction(SIGTERM, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) exec_child(self, SIGKILL, stdio, report_fd, path, argv);
    const int fork_error = errno;
    for (UniqueFd& end : child_ends) end.reset();
    if (!write_int(status_fd, child < 0 ? -fork_error : child) || child < 0) _exit(1);

    const int child_fd = pidfd_open(child);
    // Without a way to wait on the child and the program at once, the child cannot be watched.
    if (child_fd < 0) ::kill(child, SIGKILL);
    pollfd fds[2] = {{child_fd, POLLIN, 0}, {control_fd, POLLIN, 0}};
    bool program_gone = false;
    while (child_fd >= 0 && !program_gone) {
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[0].revents != 0) break;
        char byte = 0;
        const ssize_t got = ::read(control_fd, &byte, 1);
        if (got == 1)
            ::kill(child, SIGKILL);
        else if (got == 0 || errno != EINTR)
            program_gone = true;
    }
    if (program_gone) {
        ::kill(child, SIGTERM);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long deadline_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + grace_ms;
        bool ended = false;
        while (!ended) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long left_ms = deadline_ms - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
            if (left_ms <= 0) break;
            const int ready = poll(fds, 1, static_cast<int>(left_ms));
            if (ready > 0)
                ended = true;
            else if (ready == 0 || errno != EINTR)
                break;
        }
        if (!ended) ::kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program gone meanwhile reads nothing; the watcher ends all the same.
    (void)write_int(status_fd, status);
    _exit(0);
}

int read_int(int fd, int& value) {
    ssize_t got;
    while ((got = ::read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof value)) return 1;
    return got == 0 ? 0 : -1;
}

}  // namespace vx
