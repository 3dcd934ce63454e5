#ifndef __linux__
#error "restart_linux.cpp is for Linux"
#endif

#include "shell/restart.h"

#include "common/platform/linux/close_on_exec.h"
#include "common/platform/linux/start_signals.h"
#include "common/system_error.h"

#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vx::shell {

std::filesystem::path running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::string replace_process(const std::filesystem::path& executable) {
    // A descriptor left open would reach the new program, which starts with its three streams only.
    if (const int error = mark_close_on_exec_from(3); error != 0)
        return SystemError::from_errno("fcntl(FD_CLOEXEC)", error).text();
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    // The new program starts as this one did: with the signals its parent ignored, not the
    // handlers and ignores this one set for itself, and nothing blocked. A failed exec goes on
    // with what it had. (The results go unread: a valid signal's disposition is always readable,
    // and the C library's own signals keep theirs.)
    struct sigaction saved[NSIG] = {};
    for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, nullptr, &saved[signal]);
    sigset_t saved_mask;
    (void)::pthread_sigmask(SIG_SETMASK, nullptr, &saved_mask);
    reset_signals_for_child();
    ::execv(path.c_str(), argv);
    const int error = errno;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        (void)::sigaction(signal, &saved[signal], nullptr);
    }
    (void)::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    return SystemError::from_errno("execv", error).text();
}

}  // namespace vx::shell
