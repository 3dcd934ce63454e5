#pragma once

// The upload worker: one background thread that claims the next due job, uploads it, and records
// the outcome (done, deferred with back-off, or failed after the last allowed attempt, with the
// multipart upload aborted). Jobs left "uploading" are put back in the queue at start and, while
// idle, every sweep interval. It stops when the shutdown signal reads true: at once while it
// waits, else at the top of the next pass or before the next part.

#include "common/http_client.h"
#include "common/result.h"
#include "common/shutdown_signal.h"
#include "common/thread.h"
#include "store/store.h"
#include "upload/backend.h"
#include "upload/retry_policy.h"
#include "upload/token_provider.h"
#include "upload/upload_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx::upload {

struct UploadWorkerConfig {
    UploadRetryPolicy policy;
    // How long an idle worker waits before it looks at the queue again.
    std::chrono::milliseconds poll_interval{5000};
    // How often an idle worker puts "uploading" jobs back to pending.
    std::chrono::milliseconds sweep_interval{60000};
    // Wall-clock milliseconds for every time the queue stores or compares.
    std::function<std::int64_t()> now_ms;
    http::HttpClientOptions http;
    // True while the program knows it holds no usable token (its sign-in ended and no new one has
    // taken its place). Jobs are not claimed then, and a failure seen then does not count against
    // the job's attempts: the backend must refuse every request until the user signs in again.
    // Never true when empty.
    std::function<bool()> sign_in_needed;
    // Whose jobs may be sent now: the user whose sign-in the token provider's token is, or nothing
    // while no one's may (then nothing is claimed). Only that user's jobs are claimed, and each
    // request of a job is sent only while it still is that user (HttpBackend::send_only_for): the
    // other users' jobs wait with their attempts as they were. Empty: every job, whatever the
    // sign-in.
    std::function<std::optional<std::string>()> signed_in_user;
};

// The configuration the application runs with: 1000/60000/10, 5 s poll, 60 s sweep, unix_now_ms.
UploadWorkerConfig default_worker_config();

enum class StepOutcome {
    NoDueJob = 1,
    JobHandled,
    Interrupted,
    // Nothing claimed: the uploads wait for a sign-in.
    WaitingForSignIn,
};

// One pass's job work: claim, upload, record the outcome. A store failure is the pass's error.
Result<StepOutcome, UploadError> process_next_job(vx::store::Store& store, HttpBackend& backend,
                                                  http::HttpClient& client, const UploadWorkerConfig& config,
                                                  vx::ShutdownReceiver& shutdown);

// Runs the worker loop on the calling thread until the shutdown signal reads true.
void run_upload_worker(vx::store::Store store, HttpBackend backend, const std::shared_ptr<http::HttpClient>& client,
                       const UploadWorkerConfig& config, vx::ShutdownReceiver shutdown);

// Deletes the session's uploaded files except "metadata.json"; every problem is logged.
void reclaim_uploaded_artifacts(vx::store::Store& store, std::string_view session_id);

// Marks the session uploaded when it is complete (Store::mark_session_uploaded_if_complete) and,
// when it is marked, reclaims its uploaded files. Everything that marks sessions goes through this,
// so no uploaded session keeps its files. True when the session is marked (now or before).
[[nodiscard]] Result<bool, vx::store::StoreError> mark_uploaded_and_reclaim(vx::store::Store& store,
                                                                            std::string_view session_id);

// The thread's body: opens its own store, builds the HTTP client and backend, runs the loop.
void upload_worker_main(const std::filesystem::path& db_path, std::string base_url, TokenProvider token_provider,
                        vx::ShutdownReceiver shutdown, const UploadWorkerConfig& config);
void upload_worker_main(const std::filesystem::path& db_path, std::string base_url, TokenProvider token_provider,
                        vx::ShutdownReceiver shutdown);

// Starts "vx-upload-worker" with the default stack size; the caller keeps the handle to join it.
Result<vx::Thread, vx::SpawnError> spawn_upload_worker(std::filesystem::path db_path, std::string base_url,
                                                       TokenProvider token_provider, vx::ShutdownReceiver shutdown);
Result<vx::Thread, vx::SpawnError> spawn_upload_worker(std::filesystem::path db_path, std::string base_url,
                                                       TokenProvider token_provider, vx::ShutdownReceiver shutdown,
                                                       UploadWorkerConfig config);

}  // namespace vx::upload
