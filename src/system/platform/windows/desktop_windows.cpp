#ifndef _WIN32
#error "Windows back end"
#endif

#include "system/desktop.h"

#include <windows.h>

#include <string>

namespace vx::system {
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
