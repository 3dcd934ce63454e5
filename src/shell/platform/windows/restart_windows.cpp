#ifndef _WIN32
#error "restart_windows.cpp is for Windows"
#endif

#include "shell/restart.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace vx::shell {

std::filesystem::path running_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A name that filled the buffer may have been cut short.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Windows has no exec: the new program is started as a process of its own, inheriting no handle
// (bInheritHandles is FALSE, so only its own standard streams), and this one ends at once, as an
// exec would have ended it.
std::string replace_process(const std::filesystem::path& executable) {
    std::wstring command_line = L"\"" + executable.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return SystemError::windows("CreateProcessW", ::GetLastError()).message();
    // Nothing waits on the new program: its handles are closed at once, before this one ends.
    ProcessHandles::adopt(process);
    std::_Exit(0);
}

}  // namespace vx::shell
