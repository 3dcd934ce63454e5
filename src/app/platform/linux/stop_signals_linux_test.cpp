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

// As under nohup, or for a background job of a script: what the program's parent ignored stays
// ignored, and the others are still handled.
TEST(StopSignals, ASignalIgnoredBeforeStaysIgnored) {
    for (int ignored : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(ignored);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction before {};
        ASSERT_EQ(::sigaction(ignored, &ignore, &before), 0);
        std::atomic<int> asked{0};
        {
            auto installed = StopSignals::install([&] { ++asked; });
            ASSERT_TRUE(installed) << installed.error();
            struct sigaction now {};
            ASSERT_EQ(::sigaction(ignored, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, SIG_IGN);
            ASSERT_EQ(::kill(::getpid(), ignored), 0);
            const int other = ignored == SIGTERM ? SIGHUP : SIGTERM;
            ASSERT_EQ(::kill(::getpid(), other), 0);
            // The other one arrives after the ignored one, so once it is seen the first has gone by.
            EXPECT_TRUE(vx::testing::eventually([&] { return asked.load() == 1; }));
        }
        EXPECT_EQ(asked.load(), 1);
        struct sigaction after {};
        ASSERT_EQ(::sigaction(ignored, &before, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_IGN);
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
