#include "capture/platform/windows/win_error_text.h"

#include "common/utf8.h"

#include <cstdio>

namespace vx::capture {

std::string win_error_text(DWORD error) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(HRESULT_FROM_WIN32(error)));
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0 && buffer != nullptr) {
        message = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    if (buffer != nullptr) LocalFree(buffer);
    if (message.empty()) return code;
    return message + " (" + code + ")";
}

}  // namespace vx::capture
