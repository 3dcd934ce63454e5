#ifndef __linux__
#error "Linux back end"
#endif

#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vx::shell {

Result<void, std::string> install_file(const std::filesystem::path& target, std::string_view bytes) {
    auto dir = target.parent_path();
    std::string tmpl = (dir / ".vistrel-update-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail("cannot write beside " + target.string() + ": " + std::strerror(errno));
    auto cleanup = [&](const std::string& what) {
        std::string text = what + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(text);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup("cannot write the update");
        }
        done += static_cast<std::size_t>(n);
    }
    struct stat old {};
    mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    if (::fchmod(fd, mode) != 0) return cleanup("cannot set the update's permissions");
    if (::fsync(fd) != 0) return cleanup("cannot flush the update");
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return fail(std::string("cannot close the update: ") + std::strerror(errno));
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        std::string text = "cannot replace " + target.string() + ": " + std::strerror(errno);
        ::unlink(tmpl.c_str());
        return fail(text);
    }
    if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace vx::shell
