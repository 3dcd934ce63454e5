#ifndef __linux__
#error "Linux file sink built for another system"
#endif

#include "session/byte_sink.h"

#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace vx::session {

namespace {

class FileSink final : public ByteSink {
public:
    explicit FileSink(UniqueFd fd) : m_fd(std::move(fd)) {}

    Result<std::size_t, std::string> write_some(std::string_view data) override {
        if (data.empty()) return std::size_t{0};
        for (;;) {
            const ssize_t n = ::write(m_fd.get(), data.data(), data.size());
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 && errno == EINTR) continue;
            return fail(SystemError::from_errno("write", n < 0 ? errno : EIO).text());
        }
    }

    Result<void, std::string> take_back(std::size_t bytes) override {
        const off_t end = ::lseek(m_fd.get(), 0, SEEK_CUR);
        if (end < 0) return fail(SystemError::from_errno("lseek", errno).text());
        // A cut before the start of the file is what ftruncate refuses as an invalid length.
        if (static_cast<std::uint64_t>(end) < bytes) return fail(SystemError::from_errno("ftruncate", EINVAL).text());
        const off_t cut = end - static_cast<off_t>(bytes);
        int result = 0;
        do {
            result = ::ftruncate(m_fd.get(), cut);
        } while (result != 0 && errno == EINTR);
        if (result != 0) return fail(SystemError::from_errno("ftruncate", errno).text());
        if (::lseek(m_fd.get(), cut, SEEK_SET) < 0) return fail(SystemError::from_errno("lseek", errno).text());
        return {};
    }

    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

// Empty on failure, with errno as open left it.
UniqueFd open_for_writing(const std::filesystem::path& path) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.valid() || errno != EINTR) return fd;
    }
}

}  // namespace

Result<std::unique_ptr<ByteSink>, std::string> create_file_sink(const std::filesystem::path& path) {
    UniqueFd fd = open_for_writing(path);
    if (!fd.valid()) return fail(SystemError::from_errno("open", errno).text());
    return std::unique_ptr<ByteSink>(std::make_unique<FileSink>(std::move(fd)));
}

Result<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view data) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    UniqueFd fd = open_for_writing(temporary);
    if (!fd.valid())
        return fail(ReplaceError{ReplaceError::Kind::Create, SystemError::from_errno("open", errno).text()});
    FileSink sink(std::move(fd));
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
        return fail(ReplaceError{ReplaceError::Kind::Write, SystemError::from_errno("fsync", code).text()});
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail(ReplaceError{ReplaceError::Kind::Create, SystemError::from_errno("rename", code).text()});
    }
    return {};
}

}  // namespace vx::session
