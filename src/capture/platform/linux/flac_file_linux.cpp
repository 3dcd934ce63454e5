#ifndef __linux__
#error "Linux FLAC file built for another system"
#endif

#include "capture/flac_file.h"

#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vx::capture {

namespace {

// "io error: write: No space left on device".
CaptureError io_error(const char* call, int code) {
    return CaptureError::io(SystemError::from_errno(call, code).text());
}

class PosixFlacFile final : public FlacFile {
public:
    explicit PosixFlacFile(UniqueFd fd) : m_fd(std::move(fd)) {}

    Result<void, CaptureError> write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // write(2) gives a short count when the disk fills; the call after it gives ENOSPC.
            if (n <= 0) return fail(io_error("write", n < 0 ? errno : EIO));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Result<void, CaptureError> seek(std::uint64_t offset) override {
        if (::lseek(m_fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(io_error("lseek", errno));
        return {};
    }

    Result<void, CaptureError> truncate(std::uint64_t size) override {
        int result = 0;
        do {
            result = ::ftruncate(m_fd.get(), static_cast<off_t>(size));
        } while (result != 0 && errno == EINTR);
        if (result != 0) return fail(io_error("ftruncate", errno));
        return seek(size);
    }

private:
    UniqueFd m_fd;
};

}  // namespace

Result<std::unique_ptr<FlacFile>, CaptureError> create_flac_file(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(io_error("open", errno));
    return std::unique_ptr<FlacFile>(std::make_unique<PosixFlacFile>(UniqueFd(fd)));
}

}  // namespace vx::capture
