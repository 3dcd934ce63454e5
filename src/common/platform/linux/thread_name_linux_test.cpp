#include "common/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

namespace vx {
namespace {

// What the system shows for a spawned thread: the name cut to the kernel's 15 bytes.
TEST(ThreadNameLinux, SpawnedThreadCarriesItsName) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"vx-upload-worker", "vx-upload-worke"}, {"vx-token-refresh", "vx-token-refres"}, {"short", "short"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        auto thread = spawn_thread(c.name, [&seen] {
            char buffer[16] = {};
            if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0) seen = buffer;
        });
        ASSERT_TRUE(thread);
        EXPECT_TRUE(thread->join());
        EXPECT_EQ(seen, c.shown);
    }
}

}  // namespace
}  // namespace vx
