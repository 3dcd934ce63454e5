#ifndef __linux__
#error "POSIX child processes are for Linux builds"
#endif

#include "common/child_process.h"

#include "common/platform/linux/death_watcher.h"
#include "common/platform/linux/exec_child.h"
#include "common/platform/linux/forker.h"
#include "common/platform/linux/program_search.h"
#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vx {

struct ChildProcess::Native {
    pid_t pid = -1;
    bool reaped = false;
    // With OnParentDeath::TerminateThenKill the child's parent is this watcher process, reached
    // through two pipes: control (ours to write; its end of stream tells the watcher the program
    // has gone) and status (the child's pid, then its wait status).
    pid_t watcher = -1;
    UniqueFd watcher_control;
    UniqueFd watcher_status;
    // Tells without the watcher's help that the child has exited; empty when it had already been
    // reaped when we asked, so its status is on its way.
    UniqueFd child_pidfd;
};

namespace {

// "pipe2: Too many open files".
ChildError call_failed(const char* call, int error) { return ChildError{SystemError::from_errno(call, error).text()}; }

// The system's words alone, for the two failures whose words are the whole answer: a program that
// could not be started (the child reports only the errno of its failed step, and reads the same as
// a program the PATH search did not find) and a write to a child that has gone ("Broken pipe").
ChildError system_words(int error) { return ChildError{SystemError::from_errno("", error).message()}; }

int as_fd(std::intptr_t native) { return static_cast<int>(native); }

// Keeps a descriptor clear of 0..2 so that moving it onto the standard streams in the child can
// never overwrite another one of them.
Result<UniqueFd, ChildError> above_stdio(UniqueFd fd) {
    if (fd.get() > 2) return fd;
    UniqueFd moved(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved) return fail(call_failed("fcntl(F_DUPFD_CLOEXEC)", errno));
    return moved;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe, ChildError> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(call_failed("pipe2", errno));
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    Pipe pipe;
    pipe.read_end = VX_TRY(above_stdio(std::move(read_end)));
    pipe.write_end = VX_TRY(above_stdio(std::move(write_end)));
    return pipe;
}

Result<UniqueFd, ChildError> open_null() {
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) return fail(call_failed("open(/dev/null)", errno));
    return above_stdio(std::move(null));
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the program. Blocks it
// on this thread for the write and takes a signal the write raised, so only EPIPE remains.
int write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    if (error == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return error;
}

void reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A watched child's end as its watcher reports it. A watcher gone without a report took the child
// with it (the child's parent-death SIGKILL).
Result<std::optional<int>, ChildError> watched_exit(ChildProcess::Native& native, bool block) {
    if (!block && native.child_pidfd) {
        // Once the child has exited, its watcher's report is a moment away: wait for it, so that
        // a child seen to have ended always reads as ended.
        pollfd exited{native.child_pidfd.get(), POLLIN, 0};
        int ready;
        while ((ready = poll(&exited, 1, 0)) < 0 && errno == EINTR) {
        }
        if (ready == 0) return std::optional<int>{};
    }
    int status = 0;
    const int got = read_int(native.watcher_status.get(), status);
    if (got < 0) return fail(call_failed("read", errno));
    reap(native.watcher);
    native.watcher = -1;
    native.reaped = true;
    return std::optional<int>{got == 1 ? exit_code_of(status) : 128 + SIGKILL};
}

}  // namespace

void ChildProcess::NativeDeleter::operator()(Native* native) const {
    if (native->watcher > 0) {
        if (!native->reaped) {
            // A watcher that cannot be asked or read has gone already: reaping it below is all
            // that is left either way.
            (void)write_without_sigpipe(native->watcher_control.get(), "k");
            (void)watched_exit(*native, true);
        }
        if (native->watcher > 0) reap(native->watcher);
    } else if (native->pid > 0 && !native->reaped) {
        ::kill(native->pid, SIGKILL);
        reap(native->pid);
    }
    delete native;
}

Result<ChildProcess, ChildError> ChildProcess::spawn(const ChildOptions& options) {
    const std::string path = VX_TRY(resolve_program(options.program));

    std::vector<std::string> argv_text;
    argv_text.push_back(options.program.string());
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Parent ends and child ends of the three streams; every descriptor is close-on-exec, and dup2
    // in the child clears the flag only on the three it installs.
    UniqueFd parent_end[3];
    UniqueFd child_end[3];
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Pipe) {
            Pipe pipe = VX_TRY(make_pipe());
            parent_end[i] = std::move(i == 0 ? pipe.write_end : pipe.read_end);
            child_end[i] = std::move(i == 0 ? pipe.read_end : pipe.write_end);
        } else {
            child_end[i] = VX_TRY(open_null());
        }
    }
    Pipe report = VX_TRY(make_pipe());

    const bool graceful = options.on_parent_death == OnParentDeath::TerminateThenKill && pidfds_supported();
    Pipe control;
    Pipe status;
    if (graceful) {
        control = VX_TRY(make_pipe());
        status = VX_TRY(make_pipe());
    }

    const pid_t parent = getpid();
    const int grace_ms = static_cast<int>(parent_death_grace.count());
    const int child_stdio[3] = {child_end[0].get(), child_end[1].get(), child_end[2].get()};
    const int report_fd = report.write_end.get();
    const int control_fd = control.read_end.get();
    const int status_fd = status.write_end.get();
    // Without a watcher the child is ours and dies with the program; with one, the watcher is its
    // parent and needs no parent-death signal of its own, so it may be forked on any thread.
    // Every signal is blocked across the fork: until the child has put the dispositions back, a
    // signal would run the program's handler there, on the program's descriptors.
    const std::function<pid_t()> do_fork = [&]() -> pid_t {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        const pid_t pid = fork();
        if (pid == 0 && graceful)
            run_watcher(child_stdio, report_fd, control_fd, status_fd, path.c_str(), argv.data(), grace_ms);
        if (pid == 0) exec_child(parent, SIGKILL, child_stdio, report_fd, path.c_str(), argv.data());
        const int fork_error = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return pid < 0 ? -fork_error : pid;
    };
    const pid_t forked = graceful ? do_fork() : Forker::instance().run(do_fork);
    // The child's ends are the child's now: ours would keep its pipes from reaching their end.
    for (UniqueFd& fd : child_end) fd.reset();
    report.write_end.reset();
    control.read_end.reset();
    status.write_end.reset();
    if (forked < 0) return fail(call_failed("fork", -forked));
    pid_t pid = forked;
    if (graceful) {
        // The watcher's first report: the child's pid, or minus the errno of its failed fork.
        int child = 0;
        const int got = read_int(status.read_end.get(), child);
        if (got != 1 || child < 0) {
            const int read_error = errno;
            reap(forked);
            if (got < 0) return fail(call_failed("read", read_error));
            return fail(call_failed("fork", child < 0 ? -child : ECHILD));
        }
        pid = child;
    }
    UniqueFd child_pidfd(graceful ? pidfd_open(pid) : -1);

    // The report pipe closes unread when exec succeeds; otherwise it carries the child's errno.
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(report.read_end.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    report.read_end.reset();
    std::unique_ptr<Native, NativeDeleter> native(new Native{pid, false, graceful ? forked : -1,
                                                             std::move(control.write_end), std::move(status.read_end),
                                                             std::move(child_pidfd)});
    // Dropping `native` on the way out reaps the child (and its watcher).
    if (got > 0) return fail(system_words(exec_error));

    PipeWriter in(parent_end[0].release());
    PipeReader out(parent_end[1].release());
    PipeReader err(parent_end[2].release());
    return ChildProcess(std::move(native), std::move(in), std::move(out), std::move(err));
}

Result<std::optional<int>, ChildError> ChildProcess::try_wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (m_native->watcher > 0) return watched_exit(*m_native, false);
    int status = 0;
    pid_t got;
    while ((got = waitpid(m_native->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got < 0) return fail(call_failed("waitpid", errno));
    if (got == 0) return std::optional<int>{};
    m_native->reaped = true;
    return std::optional<int>{exit_code_of(status)};
}

Result<int, ChildError> ChildProcess::wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (m_native->watcher > 0) return VX_TRY(watched_exit(*m_native, true)).value_or(-1);
    int status = 0;
    pid_t got;
    while ((got = waitpid(m_native->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) return fail(call_failed("waitpid", errno));
    m_native->reaped = true;
    return exit_code_of(status);
}

Result<void, ChildError> ChildProcess::kill() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (m_native->watcher > 0) {
        // The watcher is the child's parent, so only it can signal the child without a pid race.
        if (const int error = write_without_sigpipe(m_native->watcher_control.get(), "k"); error != 0)
            return fail(call_failed("write", error));
        return {};
    }
    if (::kill(m_native->pid, SIGKILL) != 0) return fail(call_failed("kill", errno));
    return {};
}

std::uint64_t ChildProcess::id() const { return m_native ? static_cast<std::uint64_t>(m_native->pid) : 0; }

Result<std::size_t, ChildError> PipeReader::read(char* buffer, std::size_t size) {
    if (!is_open()) return fail(call_failed("read", EBADF));
    for (;;) {
        const ssize_t got = ::read(as_fd(m_handle.get()), buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(call_failed("read", errno));
    }
}

Result<void, ChildError> PipeWriter::write_all(std::string_view bytes) {
    if (!is_open()) return fail(system_words(EBADF));
    if (const int error = write_without_sigpipe(as_fd(m_handle.get()), bytes); error != 0)
        return fail(system_words(error));
    return {};
}

}  // namespace vx
