#include "common/platform/windows/win_handles.h"
#include "common/thread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace vx {
namespace {

// Every entry into the apartment is left exactly once, and a refused one (the thread is in the
// other apartment) leaves nothing: CoInitializeEx answers S_OK only on a thread that is not in
// COM, so each later answer shows how many entries are still open.
TEST(ComApartment, LeavesWhatItEnteredAndNothingElse) {
    std::vector<HRESULT> seen;
    auto thread = spawn_thread("vx-test-com", [&seen] {
        {
            const ComApartment first(COINIT_MULTITHREADED);
            seen.push_back(first.result());
            {
                const ComApartment other(COINIT_APARTMENTTHREADED);
                seen.push_back(other.result());
            }
            for (int i = 0; i < 2; ++i) {
                const ComApartment again(COINIT_MULTITHREADED);
                seen.push_back(again.result());
            }
        }
        const ComApartment fresh(COINIT_MULTITHREADED);
        seen.push_back(fresh.result());
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->join());
    const std::vector<HRESULT> expected{S_OK, RPC_E_CHANGED_MODE, S_FALSE, S_FALSE, S_OK};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace vx
