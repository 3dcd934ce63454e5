#include "app/commands.h"

#include "common/log.h"
#include "common/time.h"
#include "upload/plan.h"

#include <fmt/format.h>

namespace vx::app {

namespace {

constexpr const char* kUnresolvedUser =
    "signed in but could not resolve user id for upload; try signing out and back in";

// The signed-in profile's id, else the stored profile's, else "dev-user" while no token is held.
Result<std::string, std::string> resolve_user_id(AppState& state, store::Store& store) {
    std::optional<std::string> cached;
    if (auto guard = state.auth->lock(); guard && guard->get()) cached = guard->get()->id;
    const bool has_token = auth::current_access_token(*state.token).has_value();
    std::optional<std::string> stored;
    if (auto profile = store.get_user_profile(); profile && *profile) stored = (*profile)->id;

    if (cached) return *cached;
    if (stored) return *stored;
    if (!has_token) return std::string("dev-user");
    return fail(std::string(kUnresolvedUser));
}

}  // namespace

CommandResult submit_recorded_session(AppState& state) {
    auto slot = state.recorder.lock();
    if (!slot) return fail(std::string(kRecorderPoisoned));
    if (!slot->get()) return fail(std::string(kNoRecorder));
    session::Recorder& recorder = *slot->get();
    const std::optional<std::string> session_id = recorder.active_session_id();
    if (!session_id) return fail(std::string("no session to submit"));

    const std::string user_id = VX_TRY(resolve_user_id(state, recorder.store()));
    const std::filesystem::path folder = state.sessions_dir / *session_id;

    // Only a stopped session has finished files; in any other state the recorder refuses the
    // submit itself and nothing may be queued.
    const session::SessionState current = recorder.state();
    if (current != session::SessionState::Stopped && current != session::SessionState::Reviewing) {
        auto refused = recorder.submit();
        if (!refused) return fail(refused.error().text());
    } else {
        // Every job is stored before the recorder lets go of the session, so a file that cannot be
        // queued is never lost: the session stays stopped and the next submit queues what is
        // missing (a job already queued for a file is kept as it is).
        const std::int64_t now = unix_now_ms();
        std::optional<std::string> first_failure;
        for (std::string_view file : upload::kSessionUploadFiles) {
            auto job = upload::plan_upload_file(folder, *session_id, user_id, file);
            if (!job) continue;
            auto queued = recorder.store().enqueue_upload_job(*job, now);
            if (queued) continue;
            const std::string error = queued.error().text();
            log::error("vistrel_app_lib", "failed to enqueue upload", {{"error", error}, {"file", job->file_name}});
            if (!first_failure)
                first_failure = fmt::format("failed to enqueue upload for {}: {}", job->file_name, error);
        }
        if (first_failure) return fail(std::move(*first_failure));
        auto submitted = recorder.submit();
        if (!submitted) return fail(submitted.error().text());
        // The jobs were queued before the recorder wrote its row, so after an earlier attempt whose
        // row write failed the worker may have finished them all already; the row just written
        // says "not uploaded" and must not stay wrong.
        auto unfinished = recorder.store().count_unfinished_jobs(*session_id);
        auto done = recorder.store().done_files(*session_id);
        if (unfinished && *unfinished == 0 && done && !done->empty()) {
            if (auto marked = recorder.store().mark_session_uploaded(*session_id); !marked)
                log::warn("vistrel_app_lib", "failed to mark an uploaded session", {{"error", marked.error().text()}});
        }
    }
    return ordered_json(nullptr);
}

}  // namespace vx::app
