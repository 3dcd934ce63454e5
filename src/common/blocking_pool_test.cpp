#include "common/blocking_pool.h"

#include "common/testing/latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace vx {
namespace {

TEST(BlockingPool, RunsJobsConcurrentlyUpToItsLimit) {
    vx::testing::Latch both_running(2);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> done{0};
    // Declared after what its jobs use, so it finishes them before those go.
    BlockingPool pool("vx-test-pool", 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            both_running.count_down();
            released.wait();
            ++done;
        }));
    }
    // Both jobs are inside their bodies at once: a single-threaded pool would never get here.
    EXPECT_TRUE(both_running.wait()) << "the two jobs never ran at once";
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
