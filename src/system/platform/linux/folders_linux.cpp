#ifndef __linux__
#error "Linux back end"
#endif

#include "system/folders.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vx::system {

Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return fail(PlatformError{"HOME, the variable that names your home folder, is not set"});
    if (home[0] != '/')
        return fail(PlatformError{"HOME, the variable that names your home folder, is \u201c" + std::string(home) +
                                  "\u201d, which is not a full path: one that begins with \u201c/\u201d"});
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path) {
    std::error_code error;
    auto info = std::filesystem::space(path, error);
    if (error) return fail(PlatformError{error.message()});
    return static_cast<std::uint64_t>(info.available);
}

Result<std::filesystem::path, PlatformError> executable_dir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(PlatformError{"cannot read /proc/self/exe: " + error.message()});
    return exe.parent_path();
}

bool out_of_file_entries(const std::filesystem::path& path) {
    struct statvfs info {};
    return ::statvfs(path.c_str(), &info) == 0 && info.f_files > 0 && info.f_favail == 0 && info.f_bavail > 0;
}

}  // namespace vx::system
