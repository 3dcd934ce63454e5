#ifndef _WIN32
#error "Windows back end"
#endif

#include "app/single_instance.h"

#include "common/utf8.h"

#include <windows.h>

namespace vx::app {

void show_already_running(const std::string& text) {
    const std::u16string body = utf8_to_utf16(std::string(kAlreadyRunningText) + ".\n\n" + text);
    ::MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(body.c_str()), L"Vistrel",
                  MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

}  // namespace vx::app
