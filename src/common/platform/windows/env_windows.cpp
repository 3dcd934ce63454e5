#include "common/env.h"
#include "common/utf8.h"

#include <windows.h>

#include <string>

namespace vx {

// The process's own wide environment block: the narrow one is in the ANSI code page, which cannot
// hold every value (a path under a user's name, a token).
std::optional<std::string> env_var(const char* name) {
    const std::u16string name16 = utf8_to_utf16(name);
    const std::wstring wide_name(name16.begin(), name16.end());
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.resize(n);
    }
    return utf16_to_utf8_strict(std::u16string(value.begin(), value.end()));
}

}  // namespace vx
