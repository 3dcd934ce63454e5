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
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vx {

struct ChildProcess::Native {
    pid_t pid = -1;
    bool reaped = false;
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
[[noreturn]] void exec_child(pid_t parent, const int stdio[3], int report_fd, const char* path, char* const* argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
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

}  // namespace

void ChildProcess::NativeDeleter::operator()(Native* native) const {
    if (native->pid > 0 && !native->reaped) {
        ::kill(native->pid, SIGKILL);
        int status = 0;
        while (waitpid(native->pid, &status, 0) < 0 && errno == EINTR) {
        }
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

    const pid_t parent = getpid();
    const std::function<pid_t()> do_fork = [&]() -> pid_t {
        const pid_t pid = fork();
        if (pid == 0) exec_child(parent, child_end, report->write_end, path.c_str(), argv.data());
        return pid < 0 ? -errno : pid;
    };
    const pid_t pid = Forker::instance().run(do_fork);
    for (int& fd : child_end) close_fd(fd);
    close_fd(report->write_end);
    if (pid < 0) {
        close_fd(report->read_end);
        close_all();
        return fail(errno_error(-pid));
    }

    // The report pipe closes unread when exec succeeds; otherwise it carries the child's errno.
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(report->read_end, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close_fd(report->read_end);
    if (got > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_all();
        return fail(errno_error(exec_error));
    }

    std::unique_ptr<Native, NativeDeleter> native(new Native{pid, false});
    PipeWriter in(parent_end[0]);
    PipeReader out(parent_end[1]);
    PipeReader err(parent_end[2]);
    return ChildProcess(std::move(native), std::move(in), std::move(out), std::move(err));
}

namespace {
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

Result<std::optional<int>, ChildError> ChildProcess::try_wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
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
    // Writing to a pipe whose reader has gone raises SIGPIPE, which would end the program. Block it
    // on this thread for the write and take a signal the write raised, so only EPIPE remains.
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    while (!bytes.empty()) {
        const ssize_t put = ::write(as_fd(m_native), bytes.data(), bytes.size());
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
    if (error != 0) return fail(errno_error(error));
    return {};
}

}  // namespace vx
