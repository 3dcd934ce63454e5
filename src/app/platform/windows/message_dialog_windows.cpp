#ifndef _WIN32
#error "Windows back end"
#endif

#include "app/message_dialog.h"

#include "common/utf8.h"

#include <windows.h>

namespace vx::app {

void show_native_dialog(const DialogText& text) {
    const std::u16string message = utf8_to_utf16(text.heading + "\n\n" + text.body);
    const std::u16string title = utf8_to_utf16(text.title);
    const UINT icon = text.icon == DialogIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION;
    ::MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(message.c_str()), reinterpret_cast<LPCWSTR>(title.c_str()),
                  MB_OK | icon | MB_SETFOREGROUND);
}

}  // namespace vx::app
