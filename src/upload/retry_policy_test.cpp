#include "upload/retry_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vx::upload {
namespace {

TEST(RetryDelay, DoublesFromTheNewAttemptCountUpToTheCap) {
    UploadRetryPolicy policy;
    struct Case {
        std::int64_t attempts;
        std::int64_t delay;
    };
    const Case cases[] = {{-5, 1000}, {0, 1000},  {1, 2000},  {2, 4000},   {3, 8000},    {4, 16000},
                          {5, 32000}, {6, 60000}, {9, 60000}, {31, 60000}, {1000, 60000}};
    for (const Case& c : cases) EXPECT_EQ(retry_delay_ms(policy, c.attempts), c.delay) << c.attempts;

    UploadRetryPolicy huge{std::numeric_limits<std::int64_t>::max() / 2, 123, 10};
    EXPECT_EQ(retry_delay_ms(huge, 30), 123) << "the product saturates instead of wrapping";
    UploadRetryPolicy uncapped{std::numeric_limits<std::int64_t>::max() / 2, std::numeric_limits<std::int64_t>::max(),
                               10};
    EXPECT_EQ(retry_delay_ms(uncapped, 2), std::numeric_limits<std::int64_t>::max());
    UploadRetryPolicy negative{-1000, 60000, 10};
    EXPECT_EQ(retry_delay_ms(negative, 3), -8000);
    UploadRetryPolicy negative_huge{std::numeric_limits<std::int64_t>::min() / 2, 0, 10};
    EXPECT_EQ(retry_delay_ms(negative_huge, 4), std::numeric_limits<std::int64_t>::min());
}

TEST(RetryPolicy, AFailedAttemptWaitsRetriesOrFails) {
    const UploadRetryPolicy policy;  // 1000 ms doubling to 60000 ms, 10 attempts
    struct Case {
        const char* what;
        std::int64_t attempts_before;
        bool sign_in_needed;
        bool retry_cannot_help;
        FailedAttempt next;
        std::int64_t attempts;
        std::int64_t delay_ms;
    };
    const Case cases[] = {
        {"a first failure is retried after two seconds", 0, false, false, FailedAttempt::RetryLater, 1, 2000},
        {"the back-off doubles with the counted attempts", 3, false, false, FailedAttempt::RetryLater, 4, 16000},
        {"the ninth failure is still retried, at the cap", 8, false, false, FailedAttempt::RetryLater, 9, 60000},
        {"the tenth failure is the last", 9, false, false, FailedAttempt::Fail, 10, 0},
        {"past the limit it fails too", 12, false, false, FailedAttempt::Fail, 13, 0},
        {"a file gone or changed fails at once", 0, false, true, FailedAttempt::Fail, 1, 0},
        {"a failure while signed out is not counted", 4, true, false, FailedAttempt::WaitForSignIn, 4, 0},
        {"nor on its last attempt", 9, true, false, FailedAttempt::WaitForSignIn, 9, 0},
        {"but a file gone or changed fails even while signed out", 2, true, true, FailedAttempt::Fail, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FailureVerdict verdict = after_failed_attempt(policy, c.attempts_before, c.sign_in_needed,
                                                            c.retry_cannot_help);
        EXPECT_EQ(verdict.next, c.next);
        EXPECT_EQ(verdict.attempts, c.attempts);
        EXPECT_EQ(verdict.delay_ms, c.delay_ms);
    }
}

}  // namespace
}  // namespace vx::upload
