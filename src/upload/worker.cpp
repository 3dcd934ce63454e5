#include "upload/worker.h"

#include "common/file_path.h"
#include "common/log.h"
#include "common/saturating.h"
#include "common/time.h"
#include "upload/multipart.h"
#include "upload/plan.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace vx::upload {
namespace {

// An outcome write that found the job no longer claimed (uploading) changed nothing: someone else
// has its row now, and what it holds stands.
StepOutcome unclaimed(const vx::store::UploadJob& job, const char* outcome) {
    vx::log::warn(kLogTarget, "job no longer claimed; its outcome is not recorded",
                  {{"job", job.id}, {"key", job.key}, {"outcome", outcome}});
    return StepOutcome::JobHandled;
}

bool sign_in_needed(const UploadWorkerConfig& config) { return config.sign_in_needed && config.sign_in_needed(); }

// Whether a failed attempt of `job` met a sign-in that was not its user's.
bool waits_for_sign_in(const UploadWorkerConfig& config, const vx::store::UploadJob& job, const UploadError& error) {
    if (sign_in_needed(config) || error.kind() == UploadError::Kind::NotSignedIn) return true;
    if (!config.signed_in_user) return false;
    const std::optional<std::string> now = config.signed_in_user();
    return !now || *now != key_user(job.key, job.session_id, job.file_name);
}

Result<StepOutcome, UploadError> record_failure(vx::store::Store& store, HttpBackend& backend,
                                                const UploadWorkerConfig& config, const vx::store::UploadJob& job,
                                                const UploadError& error, std::int64_t t) {
    std::string text = error.text();
    // What the attempt counts for is decided in upload/retry_policy.h, which names the rest of the
    // retry path.
    const FailureVerdict verdict = after_failed_attempt(
        config.policy, job.attempts, waits_for_sign_in(config, job, error), error.retry_cannot_help());
    // The sign-in ended or went to another user while this attempt ran: its requests went out
    // without a token the backend could accept, or were not sent at all, so the failure says
    // nothing about the job. It waits, uncounted, for its user's next sign-in.
    if (verdict.next == FailedAttempt::WaitForSignIn) {
        vx::log::warn(kLogTarget, "upload waits for a sign-in; attempt not counted",
                      {{"job", job.id}, {"attempts", job.attempts}, {"error", text}});
        auto released = store.release_job(job.id, text, t, t);
        if (!released) return vx::fail(UploadError::store(released.error()));
        if (!*released) return unclaimed(job, "waiting for sign-in");
        return StepOutcome::JobHandled;
    }
    const std::int64_t attempts = verdict.attempts;
    if (verdict.next == FailedAttempt::RetryLater) {
        const std::int64_t delay = verdict.delay_ms;
        vx::log::warn(kLogTarget, "upload deferred",
                      {{"job", job.id}, {"attempts", attempts}, {"retry_in_ms", delay}, {"error", text}});
        auto rescheduled = store.reschedule_job(job.id, text, vx::saturating_add(t, delay), t);
        if (!rescheduled) return vx::fail(UploadError::store(rescheduled.error()));
        if (!*rescheduled) return unclaimed(job, "deferred");
        return StepOutcome::JobHandled;
    }
    vx::log::error(kLogTarget, "upload failed permanently", {{"job", job.id}, {"attempts", attempts}, {"error", text}});
    // The upload id as stored now: this last attempt may have created the upload itself.
    auto progress = store.job_progress(job.id);
    if (!progress) return vx::fail(UploadError::store(progress.error()));
    std::optional<std::string> upload_id = *progress ? (*progress)->upload_id : std::nullopt;
    if (upload_id) {
        auto aborted = backend.abort_upload(job.key, *upload_id);
        if (aborted) {
            // Aborted: a user's retry must start a fresh upload, so the id and parts go together
            // with the failure mark.
            auto failed = store.fail_job_and_forget_upload(job.id, text, t);
            if (!failed) return vx::fail(UploadError::store(failed.error()));
            if (!*failed) return unclaimed(job, "failed");
            return StepOutcome::JobHandled;
        }
        vx::log::warn(kLogTarget, "aborting failed upload errored",
                      {{"job", job.id}, {"error", aborted.error().text()}});
    }
    // Not aborted: the upload may still be alive, and a retry resumes it.
    auto failed = store.mark_job_failed(job.id, text, t);
    if (!failed) return vx::fail(UploadError::store(failed.error()));
    if (!*failed) return unclaimed(job, "failed");
    return StepOutcome::JobHandled;
}

bool is_not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

enum class SessionFolderCheck { Inside, Outside, Gone };

// Only a file directly inside the session's own real folder is ours to delete: the folder must be
// named after the session and be that folder itself, not a link to another one, and the file must
// be no link. The folders above it may be links (recordings kept on another disk), so the real
// paths are compared, not the names.
SessionFolderCheck check_session_file(const std::filesystem::path& path, std::string_view session_id) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty() || vx::path_to_utf8(folder.filename()) != session_id) return SessionFolderCheck::Outside;
    std::error_code ec;
    const std::filesystem::file_status folder_status = std::filesystem::symlink_status(folder, ec);
    if (folder_status.type() == std::filesystem::file_type::not_found) return SessionFolderCheck::Gone;
    if (ec || vx::is_link(folder) || vx::is_link(path)) return SessionFolderCheck::Outside;
    const std::filesystem::path real_folder = std::filesystem::canonical(folder, ec);
    if (ec) return SessionFolderCheck::Outside;
    const std::filesystem::path real_root = std::filesystem::canonical(folder.parent_path(), ec);
    if (ec || real_folder != real_root / folder.filename()) return SessionFolderCheck::Outside;
    return SessionFolderCheck::Inside;
}

}  // namespace

UploadWorkerConfig default_worker_config() {
    UploadWorkerConfig config;
    config.now_ms = [] { return vx::unix_now_ms(); };
    return config;
}

Result<StepOutcome, UploadError> process_next_job(vx::store::Store& store, HttpBackend& backend,
                                                  http::HttpClient& client, const UploadWorkerConfig& config,
                                                  vx::ShutdownReceiver& shutdown) {
    // Every request would go out without a usable token; nothing is taken until a sign-in.
    if (sign_in_needed(config)) return StepOutcome::WaitingForSignIn;
    // Only the signed-in user's jobs are taken, and their requests go only with that user's token.
    std::optional<std::string> user;
    if (config.signed_in_user) {
        user = config.signed_in_user();
        if (!user) return StepOutcome::WaitingForSignIn;
        backend.send_only_for(user, config.signed_in_user);
    }
    // Uploads of jobs removed with a discarded session: aborted once, best effort (a store's
    // clean-up of stale multipart uploads takes what a failed abort leaves).
    auto abandoned = user ? store.take_abandoned_uploads(*user) : store.take_abandoned_uploads();
    if (!abandoned) return vx::fail(UploadError::store(abandoned.error()));
    for (const vx::store::AbandonedUpload& upload : *abandoned) {
        if (auto aborted = backend.abort_upload(upload.key, upload.upload_id); !aborted)
            vx::log::warn(kLogTarget, "aborting a discarded upload errored",
                          {{"key", upload.key}, {"error", aborted.error().text()}});
    }
    std::int64_t now_ms = config.now_ms();
    auto claimed = user ? store.claim_next_job(now_ms, *user) : store.claim_next_job(now_ms);
    if (!claimed) return vx::fail(UploadError::store(claimed.error()));
    if (!*claimed) return StepOutcome::NoDueJob;
    const vx::store::UploadJob& job = **claimed;

    auto outcome = upload_job(store, backend, client, job, now_ms, &shutdown);
    std::int64_t t = config.now_ms();
    if (!outcome) return record_failure(store, backend, config, job, outcome.error(), t);
    if (*outcome == UploadOutcome::Interrupted) return StepOutcome::Interrupted;
    if (*outcome == UploadOutcome::Cancelled) return StepOutcome::JobHandled;
    if (*outcome == UploadOutcome::Unclaimed) return unclaimed(job, "done");
    // A discard that came while the completion was on its way: the session is not ours to mark.
    auto progress = store.job_progress(job.id);
    if (!progress) return vx::fail(UploadError::store(progress.error()));
    if (!*progress) return StepOutcome::JobHandled;

    vx::log::info(kLogTarget, "upload complete", {{"job", job.id}, {"key", job.key}});
    // Uploaded only once the session is submitted whole: its row reads "Submitted" (written with
    // every job of it in one step) and no job of it is left unfinished.
    auto marked = mark_uploaded_and_reclaim(store, job.session_id);
    if (!marked) return vx::fail(UploadError::store(marked.error()));
    return StepOutcome::JobHandled;
}

Result<bool, vx::store::StoreError> mark_uploaded_and_reclaim(vx::store::Store& store, std::string_view session_id) {
    auto marked = store.mark_session_uploaded_if_complete(session_id);
    if (!marked) return vx::fail(std::move(marked).error());
    if (*marked) reclaim_uploaded_artifacts(store, session_id);
    return *marked;
}

void reclaim_uploaded_artifacts(vx::store::Store& store, std::string_view session_id) {
    auto files = store.done_files(session_id);
    if (!files) {
        vx::log::warn(kLogTarget, "could not list uploaded files to reclaim disk",
                      {{"session", session_id}, {"error", files.error().text()}});
        return;
    }
    for (const vx::store::DoneFile& file : *files) {
        if (file.file_name == "metadata.json") continue;
        const std::filesystem::path path = vx::path_from_utf8(file.local_path);
        const SessionFolderCheck check = check_session_file(path, session_id);
        if (check == SessionFolderCheck::Gone) continue;
        if (check == SessionFolderCheck::Outside) {
            vx::log::warn(kLogTarget, "refusing to reclaim a path outside the session dir",
                          {{"session", session_id}, {"path", file.local_path}});
            continue;
        }
        std::error_code ec;
        bool removed = std::filesystem::remove(path, ec);
        if (ec && !is_not_found(ec)) {
            vx::log::warn(kLogTarget, "failed to delete uploaded artifact; leaving it on disk",
                          {{"session", session_id}, {"path", file.local_path}, {"error", ec.message()}});
        } else if (removed) {
            vx::log::debug(kLogTarget, "reclaimed uploaded artifact",
                           {{"session", session_id}, {"path", file.local_path}});
        }
    }
}

void run_upload_worker(vx::store::Store store, HttpBackend backend, const std::shared_ptr<http::HttpClient>& client,
                       const UploadWorkerConfig& config, vx::ShutdownReceiver shutdown) {
    using Clock = std::chrono::steady_clock;
    if (auto swept = store.requeue_interrupted_jobs(config.now_ms()); !swept)
        vx::log::error(kLogTarget, "failed to requeue stuck uploads on startup", {{"error", swept.error().text()}});
    Clock::time_point last_sweep = Clock::now();
    bool waiting_for_sign_in = false;

    while (!shutdown.get()) {
        auto step = process_next_job(store, backend, *client, config, shutdown);
        // Said once when the uploads begin to wait and once when they go on, not at every poll.
        const bool waiting = step && *step == StepOutcome::WaitingForSignIn;
        if (waiting != waiting_for_sign_in) {
            if (waiting)
                vx::log::info(kLogTarget, "uploads wait until the user signs in again");
            else
                vx::log::info(kLogTarget, "signed in again; uploads go on");
            waiting_for_sign_in = waiting;
        }
        if (step && *step == StepOutcome::JobHandled) continue;
        if (step && *step == StepOutcome::Interrupted) break;
        if (!step) vx::log::error(kLogTarget, "upload worker step errored", {{"error", step.error().text()}});

        if (Clock::now() - last_sweep >= config.sweep_interval) {
            auto swept = store.requeue_interrupted_jobs(config.now_ms());
            if (!swept) {
                vx::log::error(kLogTarget, "periodic requeue of stuck uploads failed",
                               {{"error", swept.error().text()}});
            } else if (*swept > 0) {
                vx::log::warn(kLogTarget, "requeued stuck uploads", {{"count", *swept}});
            }
            last_sweep = Clock::now();
        }
        // A sender gone without having said true never happens in the application; keep the
        // pause anyway so such a loop does not spin.
        if (shutdown.wait_for_change(config.poll_interval) == vx::WaitResult::SenderGone) {
            if (shutdown.get()) break;
            std::this_thread::sleep_for(config.poll_interval);
        }
    }
    vx::log::info(kLogTarget, "upload worker stopped");
}

void upload_worker_main(const std::filesystem::path& db_path, std::string base_url, TokenProvider token_provider,
                        vx::ShutdownReceiver shutdown, const UploadWorkerConfig& config) {
    auto store = vx::store::Store::open(db_path);
    if (!store) {
        vx::log::error("vistrel_app_lib::upload", "upload worker failed to open store; not starting",
                       {{"error", store.error().text()}});
        return;
    }
    // No event loop to build here; the transfer handle is this thread's only other infrastructure.
    auto client = http::HttpClient::create(config.http);
    if (!client) {
        vx::log::error("vistrel_app_lib::upload", "upload worker failed to build runtime; not starting",
                       {{"error", client.error().text()}});
        return;
    }
    HttpBackend backend(*client, std::move(base_url), std::move(token_provider));
    run_upload_worker(std::move(*store), std::move(backend), *client, config, std::move(shutdown));
}

void upload_worker_main(const std::filesystem::path& db_path, std::string base_url, TokenProvider token_provider,
                        vx::ShutdownReceiver shutdown) {
    upload_worker_main(db_path, std::move(base_url), std::move(token_provider), std::move(shutdown),
                       default_worker_config());
}

Result<vx::Thread, vx::SpawnError> spawn_upload_worker(std::filesystem::path db_path, std::string base_url,
                                                       TokenProvider token_provider, vx::ShutdownReceiver shutdown,
                                                       UploadWorkerConfig config) {
    return vx::spawn_thread("vx-upload-worker", [db_path = std::move(db_path), base_url = std::move(base_url),
                                                 token_provider = std::move(token_provider),
                                                 shutdown = std::move(shutdown), config = std::move(config)]() mutable {
        upload_worker_main(db_path, std::move(base_url), std::move(token_provider), std::move(shutdown), config);
    });
}

Result<vx::Thread, vx::SpawnError> spawn_upload_worker(std::filesystem::path db_path, std::string base_url,
                                                       TokenProvider token_provider, vx::ShutdownReceiver shutdown) {
    return spawn_upload_worker(std::move(db_path), std::move(base_url), std::move(token_provider), std::move(shutdown),
                               default_worker_config());
}

}  // namespace vx::upload
