#ifndef _WIN32
#error "Windows back end"
#endif

#include "system/folders.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"

#include <windows.h>
#include <shlobj.h>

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

}  // namespace vx::system
