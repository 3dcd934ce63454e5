#pragma once

// A lock on one file that the system drops with its holder. One implementation per OS under
// platform/linux and platform/windows.

#include "common/native_handle.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vx::system {

struct FileLockError;

// A lock on one file, held by this process until the object goes or the process ends: the system
// drops it with the process, however it ends (a kill included). Child processes never inherit it.
class FileLock {
public:
    FileLock() = default;

    bool held() const { return m_handle.valid(); }

private:
    friend Result<FileLock, FileLockError> lock_file(const std::filesystem::path& path);
    explicit FileLock(std::intptr_t handle) : m_handle(handle) {}
    // The only descriptor (Linux) or HANDLE (Windows) of the open file: closing it drops the lock.
    NativeFile m_handle;
};

struct FileLockError {
    // True when another process holds the lock; false for any other failure.
    bool held_elsewhere = false;
    // The holder's process id, as it wrote it into the file, when it could be read.
    std::optional<std::uint64_t> holder_pid;
    std::string message;
    // The system's reason, for advice that fits it.
    std::error_code cause;
};

// Takes the lock on `path` (created when missing) without waiting, and writes this process's id
// into the file for a later copy to read.
Result<FileLock, FileLockError> lock_file(const std::filesystem::path& path);

// The process id a lock file's text names: decimal digits, then nothing but white space.
std::optional<std::uint64_t> lock_holder_from(std::string_view text);

}  // namespace vx::system
