#ifndef __linux__
#error "Linux back end"
#endif

#include "session/open_files_probe.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vx::session::testing {

std::vector<bool> open_descriptors(const std::filesystem::path& path) {
    std::vector<bool> cloexec;
    const auto target = std::filesystem::weakly_canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (error || link != target) continue;
        const int fd = std::stoi(entry.path().filename().string());
        cloexec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return cloexec;
}

std::size_t descriptors_under(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto link = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && link.rfind(folder.string() + "/", 0) == 0) ++count;
    }
    return count;
}

}  // namespace vx::session::testing
