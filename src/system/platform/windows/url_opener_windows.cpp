#ifndef _WIN32
#error "Windows back end"
#endif

#include "system/url_opener.h"

#include "common/utf8.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace vx::system {

Result<void, PlatformError> open_url(const std::string& url) {
    std::u16string wide = utf8_to_utf16(url);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return fail(PlatformError{"ShellExecuteW failed with " + std::to_string(result)});
    return {};
}

}  // namespace vx::system
