#pragma once

// When a failed upload is tried again. The rules the worker applies to each failed attempt live
// here; the rest of a job's retry path is:
// - the worker (upload/worker.cpp, record_failure) writes the verdict to the job's row: released
//   uncounted, rescheduled, or failed with its multipart upload aborted;
// - the store's queue (store/store_jobs.cpp: reschedule_job, release_job, mark_job_failed,
//   claim_next_job) counts the attempts and holds a job back until its next_attempt_ms;
// - a presigned part refused with 403 is re-signed within the attempt, at most
//   kMaxResignsPerAttempt times for all its parts together (upload/multipart.cpp), before it
//   counts as a failure;
// - the user's Retry (app/session_commands.cpp, retry_failed_uploads, over
//   Store::retry_failed_jobs) puts a session's failed jobs back with their attempts at zero.

#include <cstdint>

namespace vx::upload {

struct UploadRetryPolicy {
    std::int64_t base_ms = 1000;
    std::int64_t max_ms = 60000;
    std::int64_t max_attempts = 10;
};

// min(max_ms, base_ms * 2^clamp(attempts, 0, 30)), the product saturating at the int64 limits.
std::int64_t retry_delay_ms(const UploadRetryPolicy& policy, std::int64_t attempts);

// How many times one attempt at a job (one claim by the worker) may re-sign its remaining parts
// after the store refused one with 403 (its signature expired). The count is the attempt's, shared
// by all its parts, and starts again with the next attempt; one more refusal fails the attempt.
inline constexpr std::uint32_t kMaxResignsPerAttempt = 2;

enum class FailedAttempt {
    // The sign-in ended while the attempt ran: the failure says nothing about the job, which waits
    // for the next sign-in with its attempts unchanged.
    WaitForSignIn = 1,
    // Tried again after `delay_ms`, the attempt counted.
    RetryLater,
    // No attempt left, or one that retrying cannot help (a file gone or changed): the job fails.
    Fail,
};

struct FailureVerdict {
    FailedAttempt next = FailedAttempt::Fail;
    // The job's attempts once this one is counted.
    std::int64_t attempts = 0;
    // For RetryLater: how long from now.
    std::int64_t delay_ms = 0;
};

// What becomes of a job whose attempt failed, given the attempts it had made before it.
FailureVerdict after_failed_attempt(const UploadRetryPolicy& policy, std::int64_t attempts_before, bool sign_in_needed,
                                    bool retry_cannot_help);

}  // namespace vx::upload
