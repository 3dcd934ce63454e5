#include "upload/retry_policy.h"

#include "common/saturating.h"

#include <algorithm>

namespace vx::upload {
std::int64_t retry_delay_ms(const UploadRetryPolicy& policy, std::int64_t attempts) {
    std::int64_t k = std::clamp<std::int64_t>(attempts, 0, 30);
    std::int64_t m = saturating_mul(policy.base_ms, std::int64_t{1} << k);
    return std::min(policy.max_ms, m);
}

FailureVerdict after_failed_attempt(const UploadRetryPolicy& policy, std::int64_t attempts_before, bool sign_in_needed,
                                    bool retry_cannot_help) {
    if (sign_in_needed && !retry_cannot_help) return {FailedAttempt::WaitForSignIn, attempts_before, 0};
    const std::int64_t attempts = attempts_before + 1;
    // A file that is gone or changed stays so: its job fails at once, and a user's Retry tries once more.
    if (attempts < policy.max_attempts && !retry_cannot_help)
        return {FailedAttempt::RetryLater, attempts, retry_delay_ms(policy, attempts)};
    return {FailedAttempt::Fail, attempts, 0};
}

}  // namespace vx::upload
