#ifndef _WIN32
#error "Windows thread names"
#endif

#include "common/platform/thread_name.h"

#include "common/utf8.h"

#include <windows.h>

namespace vx::detail {

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 brought SetThreadDescription; older systems (and some Wine) lack it, so it is
// looked up rather than linked.
SetThreadDescriptionFn set_thread_description() {
    static const auto function = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel == nullptr ? nullptr
                                 : reinterpret_cast<SetThreadDescriptionFn>(
                                       reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    }();
    return function;
}

}  // namespace

void name_current_thread(const std::string& name) {
    const SetThreadDescriptionFn set = set_thread_description();
    if (set == nullptr) return;
    const std::u16string wide = utf8_to_utf16(name);
    const std::wstring text(wide.begin(), wide.end());
    // A name is for people reading a debugger; a thread without one works the same.
    (void)set(GetCurrentThread(), text.c_str());
}

}  // namespace vx::detail
