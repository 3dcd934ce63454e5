#include "app/submit.h"

#include "app/commands.h"
#include "common/log.h"
#include "common/time.h"
#include "upload/plan.h"
#include "upload/worker.h"

#include <mutex>

namespace vx::app {

namespace {

std::mutex g_hook_mutex;
std::function<void(std::size_t)> g_submit_write_hook;

}  // namespace

void set_submit_write_hook(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_submit_write_hook = std::move(hook);
}

std::function<void(std::size_t)> submit_write_hook() {
    std::lock_guard lock(g_hook_mutex);
    return g_submit_write_hook;
}

Result<std::string, std::string> resolve_upload_user(auth::AuthCache& auth, auth::AccessTokenCache& token,
                                                     store::Store& store) {
    std::optional<std::string> cached;
    if (auto guard = auth.lock(); guard && guard->get()) cached = guard->get()->id;
    const bool has_token = auth::current_access_token(token).has_value();
    std::optional<std::string> stored;
    if (auto profile = store.get_user_profile(); profile && *profile) stored = (*profile)->id;

    if (cached) return *cached;
    if (stored) return *stored;
    if (!has_token) return std::string(upload::kNoAccountUser);
    return fail(std::string(kUnresolvedUser));
}

Result<std::string, std::string> resolve_session_user(auth::AuthCache& auth, auth::AccessTokenCache& token,
                                                      store::Store& store, const std::string& session_id) {
    auto user = store.session_user(session_id);
    if (!user) return fail(user.error().text());
    if (user->recorded) return *user->recorded;
    // A signed-in user's profile is the stored one (a sign-in saves it before it signs in), so the
    // stored profile, read together with the recorded user, comes first here: a sign-in landing
    // between the two reads cannot give the session to the new user.
    if (user->stored_profile) return *user->stored_profile;
    std::optional<std::string> cached;
    if (auto guard = auth.lock(); guard && guard->get()) cached = guard->get()->id;
    if (cached) return *cached;
    if (!auth::current_access_token(token).has_value()) return std::string(upload::kNoAccountUser);
    return fail(std::string(kUnresolvedUser));
}

std::optional<std::string> uploading_user(
    auth::AuthCache& auth, auth::AccessTokenCache& token, bool sign_in_needed,
    const std::function<Result<std::optional<std::string>, std::string>()>& stored_profile_id) {
    if (sign_in_needed) return std::nullopt;
    const bool has_token = auth::current_access_token(token).has_value();
    {
        auto guard = auth.lock();
        if (!guard) return std::nullopt;
        if (guard->get()) {
            if (!has_token) return std::nullopt;
            return guard->get()->id;
        }
    }
    auto profile = stored_profile_id();
    if (!profile) return std::nullopt;
    if (*profile) {
        if (!has_token) return std::nullopt;
        return **profile;
    }
    return std::string(upload::kNoAccountUser);
}

std::vector<store::NewUploadJob> plan_session_jobs(const std::filesystem::path& folder, const std::string& session_id,
                                                   const std::string& user_id) {
    std::vector<store::NewUploadJob> jobs;
    for (std::string_view file : upload::kSessionUploadFiles) {
        if (auto job = upload::plan_upload_file(folder, session_id, user_id, file)) jobs.push_back(std::move(*job));
    }
    return jobs;
}

bool database_busy(const std::string& error) {
    return error.find("database is locked") != std::string::npos ||
           error.find("database table is locked") != std::string::npos;
}

CommandResult submit_recorded_session(AppState& state) {
    auto slot = state.recorder.lock();
    if (!slot) return fail(std::string(kRecorderPoisoned));
    if (!slot->get()) return fail(std::string(kNoRecorder));
    auto submitted = submit_held_session(state, *slot->get());
    if (!submitted && database_busy(submitted.error()))
        return fail(
            std::string("Could not submit the recording: another program is using the database that lists "
                        "your recordings. The recording is kept on this computer; try again in a moment."));
    return submitted;
}

CommandResult submit_held_session(AppState& state, session::Recorder& recorder) {
    const std::optional<std::string> session_id = recorder.active_session_id();
    if (!session_id) {
        // Taken meanwhile by another submit (the program's own retry) or by a discard.
        if (const auto last = recorder.last_finished(); last && recorder.state() == session::SessionState::Idle) {
            if (last->state == session::SessionState::Submitted)
                return fail(std::string("Nothing to submit: the recording was already submitted for upload."));
            return fail(std::string("Could not submit the recording: it was discarded."));
        }
        return fail(std::string("no session to submit"));
    }

    const std::string user_id = VX_TRY(resolve_session_user(*state.auth, *state.token, recorder.store(), *session_id));
    const std::filesystem::path folder = state.sessions_dir / *session_id;

    // Only a stopped session has finished files; in any other state the recorder refuses the
    // submit itself and nothing may be queued.
    const session::SessionState current = recorder.state();
    if (current != session::SessionState::Stopped && current != session::SessionState::Reviewing) {
        auto refused = recorder.submit();
        if (!refused) return fail(refused.error().text());
        return ordered_json(nullptr);
    }

    // Every job and the "Submitted" row in one transaction: a failure (or a crash) part way leaves
    // nothing queued and the session stopped, to be submitted whole by the next try. The recorder
    // plans the jobs once the files are final, so no job is ever shorter than its file.
    session::SubmitJobs submit{[&] { return plan_session_jobs(folder, *session_id, user_id); }, unix_now_ms(),
                               submit_write_hook()};
    if (auto submitted = recorder.submit(submit); !submitted) {
        const std::string error = submitted.error().text();
        log::error("vistrel_app_lib", "failed to enqueue upload", {{"error", error}});
        return fail(error);
    }
    // Jobs queued and finished by an earlier version of the program before its submit failed are
    // kept as they were: when nothing is left to upload, no job will end to mark the session.
    if (auto marked = upload::mark_uploaded_and_reclaim(recorder.store(), *session_id); !marked)
        log::warn("vistrel_app_lib", "failed to mark an uploaded session", {{"error", marked.error().text()}});
    return ordered_json(nullptr);
}

}  // namespace vx::app
