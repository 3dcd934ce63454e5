#ifndef _WIN32
#error "Windows back end"
#endif

#include "system/file_lock.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"
#include "common/utf8.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace vx::system {
namespace {

// The lock covers one byte far beyond the process id at the start of the file: Windows locks are
// enforced on reads, and a later copy must still be able to read who holds it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

std::string path_text(const std::filesystem::path& path) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.c_str())));
}

}  // namespace

Result<FileLock, FileLockError> lock_file(const std::filesystem::path& path) {
    // No security attributes: the handle is not inheritable, so child processes never hold it.
    // Shared for deletion too: a start that gives up removes the lock file it made while holding it.
    WinHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD code = ::GetLastError();
        return fail(
            FileLockError{false, std::nullopt,
                          "cannot open " + path_text(path) + ": " + SystemError::windows("CreateFileW", code).text(),
                          std::error_code(static_cast<int>(code), std::system_category())});
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        FileLockError refused{code == ERROR_LOCK_VIOLATION,
                              std::nullopt,
                              {},
                              std::error_code(static_cast<int>(code), std::system_category())};
        if (refused.held_elsewhere) {
            char text[32] = {0};
            OVERLAPPED start{};
            DWORD n = 0;
            if (::ReadFile(file.get(), text, sizeof text - 1, &n, &start) && n > 0)
                refused.holder_pid = lock_holder_from(std::string_view(text, n));
            refused.message = path_text(path) + " is locked by another process";
        } else {
            refused.message = "cannot lock " + path_text(path) + ": " + SystemError::windows("LockFileEx", code).text();
        }
        return fail(std::move(refused));
    }
    // The process id is only a hint for a later copy; a failure to write it leaves the lock held.
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
    LARGE_INTEGER zero{};
    DWORD written = 0;
    if (::SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get()))
        (void)::WriteFile(file.get(), pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
}

}  // namespace vx::system
