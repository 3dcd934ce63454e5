#include "common/file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int error = errno;
        if (error == ELOOP || (error == ENOTDIR && is_link(folder)))
            return fail("refusing to read " + quoted_path(path) + ": its folder is a symbolic link");
        return fail(std::string(std::strerror(error)));
    }
    // Not blocking, so a named pipe put in a file's place cannot hold the upload.
    const int fd = ::openat(dir, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int open_error = errno;
    ::close(dir);
    if (fd < 0) {
        if (open_error == ELOOP) return fail("refusing to read " + quoted_path(path) + ": it is a symbolic link");
        return fail(std::string(std::strerror(open_error)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(std::string(std::strerror(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("refusing to read " + quoted_path(path) + ": not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return fail(std::string(std::strerror(error)));
    }
    return UniqueFile(file);
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
    static_assert(sizeof(off_t) >= 8, "file offsets need a 64-bit off_t");
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace vx
