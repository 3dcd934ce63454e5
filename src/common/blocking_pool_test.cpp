#include "common/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace vx {
namespace {

TEST(BlockingPool, RunsJobsConcurrentlyUpToItsLimit) {
    // A counter under a mutex rather than std::latch: the mingw runtime's atomic wait can miss a
    // wake-up, which hung this test under Wine.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> done{0};
    // Declared after what its jobs use, so it finishes them before those go.
    BlockingPool pool("vx-test-pool", 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++running;
            }
            changed.notify_all();
            released.wait();
            ++done;
        }));
    }
    // Both jobs are inside their bodies at once: a single-threaded pool would never get here.
    bool both = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        both = changed.wait_for(lock, std::chrono::seconds(60), [&] { return running == 2; });
    }
    EXPECT_TRUE(both) << "the two jobs never ran at once";
    EXPECT_EQ(pool.thread_count(), 2u);
    release.set_value();
    std::promise<void> third;
    ASSERT_TRUE(pool.submit([&] { third.set_value(); }));
    EXPECT_EQ(third.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LE(pool.thread_count(), 2u);
}

TEST(BlockingPool, AThrowingJobDoesNotStopThePool) {
    BlockingPool pool("vx-test-pool", 1);
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
    std::promise<int> after;
    ASSERT_TRUE(pool.submit([&] { after.set_value(7); }));
    EXPECT_EQ(after.get_future().get(), 7);
}

TEST(BlockingPool, DestructionFinishesQueuedJobs) {
    std::atomic<int> ran{0};
    {
        BlockingPool pool("vx-test-pool", 1);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
    }
    EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace vx
