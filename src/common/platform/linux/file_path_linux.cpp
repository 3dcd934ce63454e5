#include "common/file_path.h"

#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx {

bool is_link(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

namespace {

std::string quoted_path(const std::filesystem::path& path) { return "\"" + path_to_utf8(path) + "\""; }

}  // namespace

Result<UniqueFile, std::string> open_unlinked_file(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // O_NOFOLLOW applies to the last name only: the folder is opened on its own, without following
    // a link, and the file is looked up inside what was opened.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        const int error = errno;
        if (error == ELOOP || (error == ENOTDIR && is_link(folder)))
            return fail("refusing to read " + quoted_path(path) + ": its folder is a symbolic link");
        return fail(SystemError::from_errno("open", error).text());
    }
    // Not blocking, so a named pipe put in a file's place cannot hold the upload.
    UniqueFd fd(::openat(dir.get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP) return fail("refusing to read " + quoted_path(path) + ": it is a symbolic link");
        return fail(SystemError::from_errno("openat", error).text());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(SystemError::from_errno("fstat", errno).text());
    if (!S_ISREG(info.st_mode)) return fail("refusing to read " + quoted_path(path) + ": not a regular file");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd.get(), "rb");
    if (file == nullptr) return fail(SystemError::from_errno("fdopen", errno).text());
    // The stream owns the descriptor now and closes it with itself.
    (void)fd.release();
    return UniqueFile(file);
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
    static_assert(sizeof(off_t) >= 8, "file offsets need a 64-bit off_t");
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace vx
