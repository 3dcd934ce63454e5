#ifndef __linux__
#error "POSIX child processes are for Linux builds"
#endif

#include "common/child_process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace vx {

struct ChildProcess::Native {
    pid_t pid = -1;
    bool reaped = false;
    // With OnParentDeath::TerminateThenKill the child's parent is this watcher process, reached
    // through two pipes: control (ours to write; its end of stream tells the watcher the program
    // has gone) and status (the child's pid, then its wait status).
    pid_t watcher = -1;
    int watcher_control = -1;
    int watcher_status = -1;
    // Tells without the watcher's help that the child has exited; -1 when it had already been
    // reaped when we asked, so its status is on its way.
    int child_pidfd = -1;
};

namespace {

ChildError errno_error(int error) { return ChildError{std::generic_category().message(error)}; }

int as_fd(std::intptr_t native) { return static_cast<int>(native); }

// Keeps a descriptor clear of 0..2 so that moving it onto the standard streams in the child can
// never overwrite another one of them.
int above_stdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Result<Pipe, ChildError> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno_error(errno));
    Pipe pipe{above_stdio(fds[0]), above_stdio(fds[1])};
    if (pipe.read_end < 0 || pipe.write_end < 0) {
        const int error = errno;
        close_fd(pipe.read_end);
        close_fd(pipe.write_end);
        return fail(errno_error(error));
    }
    return pipe;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program search of execvp, done before fork because it allocates.
Result<std::string, ChildError> resolve_program(const std::filesystem::path& program) {
    const std::string name = program.string();
    if (name.empty()) return fail(errno_error(ENOENT));
    if (name.find('/') != std::string::npos) return name;
    const char* path_env = std::getenv("PATH");
    const std::string search = path_env != nullptr && *path_env != '\0' ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::string_view rest = search;
    for (;;) {
        const auto end = rest.find(':');
        const std::string_view dir = rest.substr(0, end);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / name;
        if (is_executable_file(candidate.string())) return candidate.string();
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return fail(errno_error(ENOENT));
}

// The parent-death signal fires when the *thread* that forked ends, not the process. Forking from
// one thread that lives as long as the program ties the children to the program, whichever thread
// asked for them.
class Forker {
public:
    static Forker& instance() {
        // Never destroyed: the thread may still wait on it while static destructors run.
        static Forker* forker = new Forker();
        return *forker;
    }

    pid_t run(const std::function<pid_t()>& do_fork) {
        // Without its thread the child is tied to the calling thread instead; still better than none.
        if (!m_running) return do_fork();
        Job job{&do_fork, -1, false};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(&job);
        }
        m_wake.notify_all();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return job.done; });
        return job.pid;
    }

private:
    struct Job {
        const std::function<pid_t()>* do_fork;
        pid_t pid;
        bool done;
    };

    Forker() {
        try {
            std::thread([this] { loop(); }).detach();
            m_running = true;
        } catch (const std::system_error&) {
            m_running = false;
        }
    }

    void loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_jobs.empty(); });
            Job* job = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            const pid_t pid = (*job->do_fork)();
            lock.lock();
            job->pid = pid;
            job->done = true;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job*> m_jobs;
    bool m_running = false;
};

// Between fork and exec only async-signal-safe calls: everything is prepared beforehand.
[[noreturn]] void exec_child(pid_t parent, int death_signal, const int stdio[3], int report_fd, const char* path,
                             char* const* argv) {
    prctl(PR_SET_PDEATHSIG, death_signal);
    // The parent may have died before the signal was armed.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    for (int target = 0; target < 3; ++target) {
        if (dup2(stdio[target], target) < 0) {
            const int error = errno;
            (void)!write(report_fd, &error, sizeof error);
            _exit(127);
        }
    }
    // Descriptors other libraries opened without close-on-exec must not reach the child.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    execve(path, argv, environ);
    const int error = errno;
    (void)!write(report_fd, &error, sizeof error);
    _exit(127);
}

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The watcher waits on its child through a pidfd (Linux 5.3 and later).
bool pidfds_supported() {
    static const bool supported = [] {
        const int fd = pidfd_open(getpid());
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }();
    return supported;
}

// Closes every descriptor but the `count` ones in `keep`, which must be in ascending order.
void close_all_but(const int* keep, int count) {
    unsigned first = 0;
    for (int i = 0; i < count; ++i) {
        const auto fd = static_cast<unsigned>(keep[i]);
        if (fd > first) syscall(SYS_close_range, first, fd - 1, 0u);
        first = fd + 1;
    }
    syscall(SYS_close_range, first, ~0u, 0u);
}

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

// The parent of a child started with OnParentDeath::TerminateThenKill: a fork of the program that
// never execs, so only async-signal-safe calls. It tells the program the child's pid, then its
// wait status when it has ended, over `status_fd`. On `control_fd` a byte from the program asks
// for a SIGKILL; the end of the stream means the program has gone: the child gets one SIGTERM and
// grace_ms to finish, then a SIGKILL. Being single-threaded, the watcher also makes the child's
// own parent-death signal fire exactly once, should the watcher itself be killed.
[[noreturn]] void run_watcher(const int stdio[3], int report_fd, int control_fd, int status_fd, const char* path,
                              char* const* argv, int grace_ms) {
    // Any other descriptor held here (a pipe of ours, the log) would keep its reader waiting.
    int keep[6] = {stdio[0], stdio[1], stdio[2], report_fd, control_fd, status_fd};
    sort_small(keep, 6);
    close_all_but(keep, 6);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The program may be gone when the watcher reports; that must not end the watcher.
    sigaction(SIGPIPE, &ignore, nullptr);
    // A Ctrl-C or hang-up reaches the whole process group: the child handles it, the watcher stays.
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGHUP, &ignore, nullptr);

    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) exec_child(self, SIGKILL, stdio, report_fd, path, argv);
    const int fork_error = errno;
    for (int i = 0; i < 3; ++i) ::close(stdio[i]);
    ::close(report_fd);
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
    (void)write_int(status_fd, status);  // a program that is gone reads nothing; this process ends anyway
    _exit(0);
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

// One int from the watcher: 1 when read, 0 at the end of its stream, -1 when the read failed.
int read_int(int fd, int& value) {
    ssize_t got;
    while ((got = ::read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof value)) return 1;
    return got == 0 ? 0 : -1;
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
    if (!block && native.child_pidfd >= 0) {
        // Once the child has exited, its watcher's report is a moment away: wait for it, so that
        // a child seen to have ended always reads as ended.
        pollfd exited{native.child_pidfd, POLLIN, 0};
        int ready;
        while ((ready = poll(&exited, 1, 0)) < 0 && errno == EINTR) {
        }
        if (ready == 0) return std::optional<int>{};
    }
    int status = 0;
    const int got = read_int(native.watcher_status, status);
    if (got < 0) return fail(errno_error(errno));
    reap(native.watcher);
    native.watcher = -1;
    native.reaped = true;
    return std::optional<int>{got == 1 ? exit_code_of(status) : 128 + SIGKILL};
}

}  // namespace

void ChildProcess::NativeDeleter::operator()(Native* native) const {
    if (native->watcher > 0) {
        if (!native->reaped) {
            // Nobody is left to hear of a failure: the child is killed and reaped as best we can.
            (void)write_without_sigpipe(native->watcher_control, "k");
            (void)watched_exit(*native, true);
        }
        if (native->watcher > 0) reap(native->watcher);
    } else if (native->pid > 0 && !native->reaped) {
        ::kill(native->pid, SIGKILL);
        reap(native->pid);
    }
    if (native->child_pidfd >= 0) ::close(native->child_pidfd);
    if (native->watcher_control >= 0) ::close(native->watcher_control);
    if (native->watcher_status >= 0) ::close(native->watcher_status);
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
    int parent_end[3] = {-1, -1, -1};
    int child_end[3] = {-1, -1, -1};
    auto close_all = [&] {
        for (int i = 0; i < 3; ++i) {
            close_fd(parent_end[i]);
            close_fd(child_end[i]);
        }
    };
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Pipe) {
            auto pipe = make_pipe();
            if (!pipe) {
                close_all();
                return fail(pipe.error());
            }
            parent_end[i] = i == 0 ? pipe->write_end : pipe->read_end;
            child_end[i] = i == 0 ? pipe->read_end : pipe->write_end;
        } else {
            child_end[i] = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (child_end[i] < 0) {
                const int error = errno;
                close_all();
                return fail(errno_error(error));
            }
        }
    }
    auto report = make_pipe();
    if (!report) {
        close_all();
        return fail(report.error());
    }

    const bool graceful = options.on_parent_death == OnParentDeath::TerminateThenKill && pidfds_supported();
    int control[2] = {-1, -1};
    int status[2] = {-1, -1};
    auto close_watcher_pipes = [&] {
        for (int* fd : {&control[0], &control[1], &status[0], &status[1]}) close_fd(*fd);
    };
    if (graceful) {
        auto control_pipe = make_pipe();
        auto status_pipe = make_pipe();
        if (control_pipe) control[0] = control_pipe->read_end, control[1] = control_pipe->write_end;
        if (status_pipe) status[0] = status_pipe->read_end, status[1] = status_pipe->write_end;
        if (!control_pipe || !status_pipe) {
            close_watcher_pipes();
            close_fd(report->read_end);
            close_fd(report->write_end);
            close_all();
            return fail(!control_pipe ? control_pipe.error() : status_pipe.error());
        }
    }

    const pid_t parent = getpid();
    const int grace_ms = static_cast<int>(parent_death_grace.count());
    // Without a watcher the child is ours and dies with the program; with one, the watcher is its
    // parent and needs no parent-death signal of its own, so it may be forked on any thread.
    const std::function<pid_t()> do_fork = [&]() -> pid_t {
        const pid_t pid = fork();
        if (pid == 0 && graceful)
            run_watcher(child_end, report->write_end, control[0], status[1], path.c_str(), argv.data(), grace_ms);
        if (pid == 0) exec_child(parent, SIGKILL, child_end, report->write_end, path.c_str(), argv.data());
        return pid < 0 ? -errno : pid;
    };
    const pid_t forked = graceful ? do_fork() : Forker::instance().run(do_fork);
    for (int& fd : child_end) close_fd(fd);
    close_fd(report->write_end);
    close_fd(control[0]);
    close_fd(status[1]);
    if (forked < 0) {
        close_fd(report->read_end);
        close_watcher_pipes();
        close_all();
        return fail(errno_error(-forked));
    }
    pid_t pid = forked;
    if (graceful) {
        int child = 0;
        if (read_int(status[0], child) != 1 || child < 0) {
            reap(forked);
            close_fd(report->read_end);
            close_watcher_pipes();
            close_all();
            return fail(errno_error(child < 0 ? -child : ECHILD));
        }
        pid = child;
    }
    const int child_pidfd = graceful ? pidfd_open(pid) : -1;

    // The report pipe closes unread when exec succeeds; otherwise it carries the child's errno.
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(report->read_end, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close_fd(report->read_end);
    std::unique_ptr<Native, NativeDeleter> native(new Native{
        pid, false, graceful ? forked : -1, std::exchange(control[1], -1), std::exchange(status[0], -1), child_pidfd});
    if (got > 0) {
        // Reaps the child (and its watcher).
        native.reset();
        close_all();
        return fail(errno_error(exec_error));
    }

    PipeWriter in(parent_end[0]);
    PipeReader out(parent_end[1]);
    PipeReader err(parent_end[2]);
    return ChildProcess(std::move(native), std::move(in), std::move(out), std::move(err));
}

Result<std::optional<int>, ChildError> ChildProcess::try_wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (m_native->watcher > 0) return watched_exit(*m_native, false);
    int status = 0;
    pid_t got;
    while ((got = waitpid(m_native->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got < 0) return fail(errno_error(errno));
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
    if (got < 0) return fail(errno_error(errno));
    m_native->reaped = true;
    return exit_code_of(status);
}

Result<void, ChildError> ChildProcess::kill() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (m_native->watcher > 0) {
        // The watcher is the child's parent, so only it can signal the child without a pid race.
        if (const int error = write_without_sigpipe(m_native->watcher_control, "k"); error != 0)
            return fail(errno_error(error));
        return {};
    }
    if (::kill(m_native->pid, SIGKILL) != 0) return fail(errno_error(errno));
    return {};
}

std::uint64_t ChildProcess::id() const { return m_native ? static_cast<std::uint64_t>(m_native->pid) : 0; }

void PipeEnd::close() {
    if (m_native != invalid) ::close(as_fd(m_native));
    m_native = invalid;
}

Result<std::size_t, ChildError> PipeReader::read(char* buffer, std::size_t size) {
    if (!is_open()) return fail(errno_error(EBADF));
    for (;;) {
        const ssize_t got = ::read(as_fd(m_native), buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(errno_error(errno));
    }
}

Result<void, ChildError> PipeWriter::write_all(std::string_view bytes) {
    if (!is_open()) return fail(errno_error(EBADF));
    if (const int error = write_without_sigpipe(as_fd(m_native), bytes); error != 0) return fail(errno_error(error));
    return {};
}

}  // namespace vx
