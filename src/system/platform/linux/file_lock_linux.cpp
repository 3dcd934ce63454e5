#ifndef __linux__
#error "Linux back end"
#endif

#include "system/file_lock.h"

#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vx::system {

Result<FileLock, FileLockError> lock_file(const std::filesystem::path& path) {
    // Close-on-exec: a child (ffmpeg, a browser) must not keep the lock alive after this process.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int error = errno;
        return fail(FileLockError{false, std::nullopt,
                                  "cannot open " + path.string() + ": " + SystemError::from_errno("open", error).text(),
                                  std::error_code(error, std::generic_category())});
    }
    // flock belongs to the open file, not to the process's every descriptor of it, so nothing
    // else this process opens or closes on the file can drop it by accident.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        FileLockError refused{error == EWOULDBLOCK, std::nullopt, {}, std::error_code(error, std::generic_category())};
        if (refused.held_elsewhere) {
            char text[32] = {0};
            const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
            if (n > 0) refused.holder_pid = lock_holder_from(std::string_view(text, static_cast<std::size_t>(n)));
            refused.message = path.string() + " is locked by another process";
        } else {
            refused.message = "cannot lock " + path.string() + ": " + SystemError::from_errno("flock", error).text();
        }
        return fail(std::move(refused));
    }
    // A copy that gave up removes the file it made while still holding its lock; one that opened the
    // file meanwhile holds a lock on a file no longer there, and opens the new one instead.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 &&
        (::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev))
        return lock_file(path);
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The process id is only a hint for a later copy; a failure to write it leaves the lock held.
    if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
    return FileLock(fd.release());
}

}  // namespace vx::system
