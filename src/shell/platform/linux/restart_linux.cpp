#ifndef __linux__
#error "restart_linux.cpp is for Linux"
#endif

#include "shell/restart.h"

#include "common/platform/linux/close_on_exec.h"
#include "common/system_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    ::execv(path.c_str(), argv);
    return std::strerror(errno);
}

}  // namespace vx::shell
