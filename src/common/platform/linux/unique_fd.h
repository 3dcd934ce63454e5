#pragma once

// A move-only owner of a file descriptor: closes it when destroyed or reset.

#include "common/result.h"
#include "common/system_error.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vx {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // Hands the descriptor to the caller, who closes it.
    int release() { return std::exchange(m_fd, -1); }

    // Closes the held descriptor (a failed close leaves nothing to retry on Linux) and takes fd.
    // Async-signal-safe: the way to close between fork and exec.
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

    // Closes the held descriptor now and says what the system answered: a write error may be
    // reported only at close (NFS, a full disk). Empty afterwards either way; empty before, it
    // answers EBADF. Its error allocates, so not between fork and exec: use reset() there.
    [[nodiscard]] Result<void, SystemError> close() {
        if (::close(release()) != 0) return fail(SystemError::from_errno("close", errno));
        return {};
    }

private:
    int m_fd = -1;
};

}  // namespace vx
