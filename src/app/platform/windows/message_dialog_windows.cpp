#ifndef _WIN32
#error "Windows back end"
#endif

#include "app/message_dialog.h"

#include "app/log_target.h"
#include "common/log.h"
#include "common/system_error.h"
#include "common/utf8.h"

#include <windows.h>

#include <atomic>
#include <string_view>

namespace vx::app {
namespace {

// The thread showing a message box, for a dismissal from another thread (0: none shown).
std::atomic<DWORD> g_showing_thread{0};

BOOL CALLBACK close_message_box(HWND window, LPARAM) {
    wchar_t name[16] = {};
    // A message box is a dialog of the system's dialog class.
    if (::GetClassNameW(window, name, 16) > 0 && std::wstring_view(name) == L"#32770" &&
        !::PostMessageW(window, WM_CLOSE, 0, 0))
        log::warn(kAppLogTarget, "a message box could not be closed",
                  {{"error", SystemError::windows("PostMessageW", ::GetLastError()).text()}});
    return TRUE;
}

}  // namespace

void show_native_dialog(const DialogText& text) {
    const std::u16string message = utf8_to_utf16(text.heading + "\n\n" + text.body);
    const std::u16string title = utf8_to_utf16(text.title);
    const UINT icon = text.icon == DialogIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION;
    g_showing_thread.store(::GetCurrentThreadId());
    // The box has only OK: any answer but 0 (it could not be shown) means it was closed.
    if (!message_dialogs_dismissed() &&
        ::MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(message.c_str()), reinterpret_cast<LPCWSTR>(title.c_str()),
                      MB_OK | icon | MB_SETFOREGROUND) == 0)
        log::warn(kAppLogTarget, "a message box could not be shown",
                  {{"error", SystemError::windows("MessageBoxW", ::GetLastError()).text()}});
    g_showing_thread.store(0);
}

void close_native_dialog() {
    // A box that is still being made when this looks is not found (EnumThreadWindows answers FALSE,
    // which is no failure); the program ends when it is closed.
    if (const DWORD thread = g_showing_thread.load();
        thread != 0 && !::EnumThreadWindows(thread, &close_message_box, 0))
        log::debug(kAppLogTarget, "no message box was found to close");
}

}  // namespace vx::app
