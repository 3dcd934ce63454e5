#include "common/platform/system_message.h"

#include "common/platform/windows/win_handles.h"
#include "common/utf8.h"

#include <windows.h>

#include <cstdio>

namespace vx::detail {

namespace {

// FormatMessageW's text without its closing full stop and line break, or empty.
std::string system_words(DWORD code) {
    wchar_t* raw = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    LocalMemPtr<wchar_t> buffer(raw);
    std::string text;
    if (length > 0 && buffer)
        text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.get()), length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string with_code(const std::string& words, const char* code) {
    return words.empty() ? std::string(code) : words + " (" + code + ")";
}

}  // namespace

std::string windows_message(std::uint32_t code) {
    char text[32];
    std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    return with_code(system_words(code), text);
}

std::string hresult_message(std::int32_t result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
    return with_code(system_words(static_cast<DWORD>(result)), text);
}

}  // namespace vx::detail
