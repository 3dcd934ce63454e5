#include "auth/loopback_socket.h"

#include <gtest/gtest.h>

namespace vx::auth::net {
namespace {

// Every wait of the listener hands poll this time-out; a wrong one ends waits early or holds
// the sign-in past its deadline.
TEST(LoopbackSocket, PollTimeOutRunsToTheDeadlineAndNoFurther) {
    using std::chrono::hours;
    using std::chrono::seconds;
    struct Case {
        const char* label;
        Clock::duration left;
        int at_least_ms;
        int at_most_ms;
    };
    const Case cases[] = {
        {"passed", -seconds(1), 0, 0},
        {"now", Clock::duration::zero(), 0, 0},
        // Rounded up: a time-out of the time left, less a fraction, would wake just short of it.
        {"five seconds", seconds(5), 1, 5'001},
        {"past the one-minute cap", hours(1), 60'000, 60'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int timeout_ms = poll_timeout_ms(Clock::now() + c.left);
        EXPECT_GE(timeout_ms, c.at_least_ms);
        EXPECT_LE(timeout_ms, c.at_most_ms);
    }
}

// A port another listener holds is refused by the bind, and the error says so.
TEST(LoopbackSocket, APortInUseFailsNamingTheBind) {
    auto first = listen_loopback(0);
    ASSERT_TRUE(first) << first.error();
    const std::uint16_t port = local_port(*first);
    ASSERT_NE(port, 0);
    auto second = listen_loopback(port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().rfind("bind: ", 0), 0u) << second.error();
    EXPECT_GT(second.error().size(), std::string("bind: ").size());
}

}  // namespace
}  // namespace vx::auth::net
