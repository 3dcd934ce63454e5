#ifndef __linux__
#error "Linux file sink built for another system"
#endif

#include "session/byte_sink.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vx::session {

namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

class FileSink final : public ByteSink {
public:
    explicit FileSink(int fd) : m_fd(fd) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override { ::close(m_fd); }

    Result<std::size_t, std::string> write_some(std::string_view data) override {
        if (data.empty()) return std::size_t{0};
        for (;;) {
            const ssize_t n = ::write(m_fd, data.data(), data.size());
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 && errno == EINTR) continue;
            return fail(errno_text(n < 0 ? errno : EIO));
        }
    }

    Result<void, std::string> take_back(std::size_t bytes) override {
        const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
        if (end < 0) return fail(errno_text(errno));
        if (static_cast<std::uint64_t>(end) < bytes) return fail(errno_text(EINVAL));
        const off_t cut = end - static_cast<off_t>(bytes);
        int result = 0;
        do {
            result = ::ftruncate(m_fd, cut);
        } while (result != 0 && errno == EINTR);
        if (result != 0) return fail(errno_text(errno));
        if (::lseek(m_fd, cut, SEEK_SET) < 0) return fail(errno_text(errno));
        return {};
    }

    int fd() const { return m_fd; }

private:
    int m_fd;
};

int open_for_writing(const std::filesystem::path& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

Result<std::unique_ptr<ByteSink>, std::string> create_file_sink(const std::filesystem::path& path) {
    const int fd = open_for_writing(path);
    if (fd < 0) return fail(errno_text(errno));
    return std::unique_ptr<ByteSink>(std::make_unique<FileSink>(fd));
}

Result<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view data) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    const int fd = open_for_writing(temporary);
    if (fd < 0) return fail(ReplaceError{ReplaceError::Kind::Create, errno_text(errno)});
    FileSink sink(fd);
    std::string_view rest = data;
    while (!rest.empty()) {
        auto written = sink.write_some(rest);
        if (!written) {
            ::unlink(temporary.c_str());
            return fail(ReplaceError{ReplaceError::Kind::Write, written.error()});
        }
        rest.remove_prefix(*written);
    }
    // The data must be on disk before the rename makes it the file's content.
    if (::fsync(sink.fd()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail(ReplaceError{ReplaceError::Kind::Write, errno_text(code)});
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail(ReplaceError{ReplaceError::Kind::Create, errno_text(code)});
    }
    return {};
}

}  // namespace vx::session
