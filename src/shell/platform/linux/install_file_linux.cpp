#ifndef __linux__
#error "Linux back end"
#endif

#include "shell/updater.h"

#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx::shell {
namespace {

// The folders the package manager owns (the local hierarchy under /usr/local is the user's). An
// update written there behind its back would leave its records naming a file that is not theirs.
bool in_package_managed_folder(const std::filesystem::path& path) {
    const auto text = path.lexically_normal().string();
    return text.rfind("/usr/", 0) == 0 && text.rfind("/usr/local/", 0) != 0;
}

Result<void, std::string> install_file(const std::filesystem::path& target, std::string_view bytes) {
    auto dir = target.parent_path();
    std::string tmpl = (dir / ".vistrel-update-XXXXXX").string();
    UniqueFd fd(::mkstemp(tmpl.data()));
    if (!fd)
        return fail("cannot write beside " + target.string() + ": " +
                    SystemError::from_errno("mkstemp", errno).message());
    auto cleanup = [&](const std::string& what, const char* call) {
        std::string text = what + ": " + SystemError::from_errno(call, errno).message();
        fd.reset();
        ::unlink(tmpl.c_str());
        return fail(text);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup("cannot write the update", "write");
        }
        done += static_cast<std::size_t>(n);
    }
    struct stat old {};
    mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    if (::fchmod(fd.get(), mode) != 0) return cleanup("cannot set the update's permissions", "fchmod");
    if (::fsync(fd.get()) != 0) return cleanup("cannot flush the update", "fsync");
    // Closed here rather than when its owner goes: a write error reported only at close must stop
    // the rename.
    if (auto closed = fd.close(); !closed) {
        std::string text = "cannot close the update: " + closed.error().message();
        ::unlink(tmpl.c_str());
        return fail(text);
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        std::string text = "cannot replace " + target.string() + ": " +
                           SystemError::from_errno("rename", errno).message();
        ::unlink(tmpl.c_str());
        return fail(text);
    }
    if (const UniqueFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY)); folder) {
        ::fsync(folder.get());
    }
    return {};
}

}  // namespace

Result<void, std::string> check_install_target(const std::filesystem::path& target) {
    if (target.empty()) return fail(std::string("cannot update: the program's own file is not known"));
    const std::string managed =
        "Vistrel was installed by the system's package manager (" + target.string() +
        "), so it cannot replace itself; update it with apt: sudo apt update && sudo apt upgrade";
    if (in_package_managed_folder(target)) return fail(managed);
    // The new file is written beside the old one and renamed over it, so the folder must be writable.
    const auto dir = target.parent_path();
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) == 0) return {};
    const int why = errno;
    if (why == EACCES || why == EPERM || why == EROFS) return fail(managed);
    return fail("cannot write beside " + target.string() + ": " + SystemError::from_errno("access", why).message());
}

Result<HandOver, std::string> hand_over_update(const std::filesystem::path& target, std::string_view bytes) {
    VX_TRY_VOID(install_file(target, bytes));
    return HandOver::Replaced;
}

}  // namespace vx::shell
