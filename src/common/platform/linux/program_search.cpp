#ifndef __linux__
#error "the PATH search is for Linux builds"
#endif

#include "common/platform/linux/program_search.h"

#include "common/system_error.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace vx {
namespace {

// What execvp answers for a program it cannot find: the system's words alone, which callers and
// their tests match.
ChildError not_found() { return ChildError{SystemError::from_errno("execvp", ENOENT).message()}; }

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The program search of execvp, done before fork because it allocates.
Result<std::string, ChildError> resolve_program(const std::filesystem::path& program) {
    const std::string name = program.string();
    if (name.empty()) return fail(not_found());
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
    return fail(not_found());
}

}  // namespace vx
