// The termination signals: each asks for the orderly end once, from the watcher's thread; a second
// one ends the process at once; the handlers found before are put back.
#include "app/stop_signals.h"
#include "common/testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <unistd.h>

namespace vx::app {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, EachAsksOnceOffTheSignalledThreadAndThePreviousHandlerComesBack) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        ASSERT_EQ(::sigaction(signal, nullptr, &before), 0);
        std::atomic<int> asked{0};
        std::thread::id asked_on;
        {
            auto installed = StopSignals::install([&] {
                asked_on = std::this_thread::get_id();
                ++asked;
            });
            ASSERT_TRUE(installed) << installed.error();
            ASSERT_EQ(::kill(::getpid(), signal), 0);
            EXPECT_TRUE(vx::testing::eventually([&] { return asked.load() == 1; }));
        }
        EXPECT_EQ(asked.load(), 1);
        EXPECT_NE(asked_on, std::this_thread::get_id());
        struct sigaction after {};
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

TEST(StopSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A request that never gets anywhere, as a shutdown still waiting for a stop.
            auto installed = StopSignals::install([] {});
            if (!installed) std::_Exit(1);
            ::kill(::getpid(), SIGHUP);
            for (;;) {
                ::kill(::getpid(), SIGHUP);
                std::this_thread::sleep_for(10ms);
            }
        },
        ::testing::ExitedWithCode(128 + SIGHUP), "");
}

}  // namespace
}  // namespace vx::app
