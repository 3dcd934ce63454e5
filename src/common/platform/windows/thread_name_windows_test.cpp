#include "common/platform/windows/win_handles.h"
#include "common/thread.h"
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace vx {
namespace {

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetThreadDescriptionFn get_thread_description() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription")));
}

// Windows keeps the whole name, past the 15 bytes Linux keeps.
TEST(ThreadNameWindows, SpawnedThreadCarriesItsWholeName) {
    const GetThreadDescriptionFn get = get_thread_description();
    if (get == nullptr) GTEST_SKIP() << "this system has no thread descriptions";
    for (const char* name : {"vx-upload-worker", "vx-token-refresh", "vx-\xC3\xA9t\xC3\xA9"}) {
        SCOPED_TRACE(name);
        std::string seen;
        auto thread = spawn_thread(name, [&seen, get] {
            PWSTR description = nullptr;
            if (FAILED(get(GetCurrentThread(), &description))) return;
            const LocalMemPtr<wchar_t> owned(description);
            if (owned) seen = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(owned.get())));
        });
        ASSERT_TRUE(thread);
        EXPECT_TRUE(thread->join());
        EXPECT_EQ(seen, name);
    }
}

}  // namespace
}  // namespace vx
