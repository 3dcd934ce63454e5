#include "platform/platform.h"

#include "common/utf8.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>
#include <system_error>

namespace vx::platform {

Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    if (FAILED(hr) || raw == nullptr) {
        if (raw != nullptr) CoTaskMemFree(raw);
        return fail(PlatformError{"cannot resolve the roaming application data folder"});
    }
    std::filesystem::path root(raw);
    CoTaskMemFree(raw);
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
        const auto code = static_cast<int>(GetLastError());
        return fail(PlatformError{"GetDiskFreeSpaceExW: " + std::system_category().message(code)});
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

Result<void, PlatformError> open_url(const std::string& url) {
    std::u16string wide = utf8_to_utf16(url);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return fail(PlatformError{"ShellExecuteW failed with " + std::to_string(result)});
    return {};
}

const char* os_name() { return "windows"; }

DesktopSession desktop_session() { return DesktopSession::Windows; }

std::optional<std::string> permission_settings_address(const std::string& anchor) {
    return "x-apple.systempreferences:com.apple.preference.security?" + anchor;
}

}  // namespace vx::platform
