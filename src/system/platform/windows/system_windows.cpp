#include "system/desktop.h"
#include "system/file_lock.h"
#include "system/folders.h"
#include "system/url_opener.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"
#include "common/utf8.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>

namespace vx::system {

Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    // The caller frees the buffer even when the call fails.
    CoTaskMemPtr<wchar_t> folder(raw);
    if (FAILED(hr) || !folder) return fail(PlatformError{"cannot resolve the roaming application data folder"});
    std::filesystem::path root(folder.get());
    return root / std::filesystem::u8path(identifier);
}

Result<std::filesystem::path, PlatformError> executable_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail(PlatformError{"GetModuleFileNameW failed"});
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
}

// Only the bytes available to this user are asked for; the volume's totals are not needed.
Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
        return fail(PlatformError{SystemError::windows("GetDiskFreeSpaceExW", GetLastError()).text()});
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

bool out_of_file_entries(const std::filesystem::path&) { return false; }  // NTFS has no fixed count

Result<void, PlatformError> open_url(const std::string& url) {
    std::u16string wide = utf8_to_utf16(url);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return fail(PlatformError{"ShellExecuteW failed with " + std::to_string(result)});
    return {};
}

namespace {

// The lock covers one byte far beyond the process id at the start of the file: Windows locks are
// enforced on reads, and a later copy must still be able to read who holds it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

std::string path_text(const std::filesystem::path& path) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.c_str())));
}

}  // namespace

void FileLock::release() {
    if (m_handle == kNone) return;
    // Closing the handle drops its locks; the system does the same when the process ends.
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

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
                          "cannot open " + path_text(path) + ": " + SystemError::windows("CreateFileW", code).message(),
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
            refused.message = "cannot lock " + path_text(path) + ": " +
                              SystemError::windows("LockFileEx", code).message();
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

namespace {

struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK match_window_of(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // The program's own top-level window: visible and owned by no other window.
    if (owner != search->pid || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

bool bring_window_forward(std::uint64_t pid) {
    WindowSearch search{static_cast<DWORD>(pid), nullptr};
    ::EnumWindows(&match_window_of, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return false;
    if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
    // Allowed: the user has just started this process, which makes it the foreground one.
    ::SetForegroundWindow(search.found);
    return true;
}

const char* os_name() { return "windows"; }

DesktopSession desktop_session() { return DesktopSession::Windows; }

std::optional<std::string> permission_settings_address(const std::string& anchor) {
    return "x-apple.systempreferences:com.apple.preference.security?" + anchor;
}

}  // namespace vx::system
