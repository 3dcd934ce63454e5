#include "app/commands.h"
#include "app/submit.h"

#include <map>

namespace vx::app {

Result<store::Store, std::string> open_store(const AppState& state) {
    auto store = store::Store::open(state.db_path);
    if (!store) return fail(store.error().text());
    return std::move(*store);
}

namespace {

std::string text_of(const store::StoreError& error) { return error.text(); }

}  // namespace

CommandResult list_sessions(AppState& state) {
    store::Store store = VX_TRY(open_store(state));
    auto sessions = store.list_sessions_with_uploads().map_error(text_of);
    if (!sessions) return fail(std::move(sessions.error()));
    std::map<std::string, std::string> reasons;
    if (auto held = state.stop_reasons.lock()) reasons = **held;
    // Sessions whose uploads are not the signed-in user's: they wait for their own account.
    auto job_users = store.unfinished_job_users().map_error(text_of);
    if (!job_users) return fail(std::move(job_users.error()));
    const std::map<std::string, std::string> users(job_users->begin(), job_users->end());
    const std::optional<std::string> uploader = uploading_user(
        *state.auth, *state.token, state.sign_in_needed->load(),
        [&]() -> Result<std::optional<std::string>, std::string> {
            auto profile = store.get_user_profile().map_error(text_of);
            if (!profile) return fail(std::move(profile.error()));
            return *profile ? std::optional<std::string>((*profile)->id) : std::nullopt;
        });
    ordered_json list = ordered_json::array();
    for (const store::SessionUploads& session : *sessions) {
        const store::SessionRow& row = session.row;
        list.push_back(ordered_json{{"id", row.id},
                                    {"task", row.task_instruction},
                                    {"state", row.state},
                                    {"duration_ms", row.duration_ms},
                                    {"uploaded", row.uploaded},
                                    {"upload_failed", !row.uploaded && session.failed_jobs > 0}});
        // Only for a recording the program stopped on its own in this run.
        if (auto reason = reasons.find(row.id); reason != reasons.end()) list.back()["stop_reason"] = reason->second;
        const auto user = users.find(row.id);
        if (!row.uploaded && session.failed_jobs == 0 && user != users.end() && user->second != uploader)
            list.back()["waiting_for_sign_in"] = true;
    }
    return list;
}

CommandResult upload_status(AppState& state) {
    store::Store store = VX_TRY(open_store(state));
    auto sessions = store.list_sessions_with_uploads().map_error(text_of);
    if (!sessions) return fail(std::move(sessions.error()));
    std::uint32_t sessions_uploaded = 0, sessions_pending = 0, sessions_failed = 0, files_pending = 0, files_failed = 0;
    for (const store::SessionUploads& session : *sessions) {
        if (session.row.uploaded) {
            ++sessions_uploaded;
            continue;
        }
        const std::int64_t failed = session.failed_jobs;
        const std::int64_t pending = session.unfinished_jobs - failed;
        if (failed > 0) {
            ++sessions_failed;
            files_failed += static_cast<std::uint32_t>(failed);
        }
        if (pending > 0) {
            ++sessions_pending;
            files_pending += static_cast<std::uint32_t>(pending);
        }
    }
    return ordered_json{{"sessions_uploaded", sessions_uploaded},
                        {"sessions_pending", sessions_pending},
                        {"sessions_failed", sessions_failed},
                        {"files_pending", files_pending},
                        {"files_failed", files_failed}};
}

// The user's Retry: the session's failed jobs go back to the queue with no attempts counted, for
// the upload worker to take at once (upload/retry_policy.h names the rest of a job's retry).
CommandResult retry_failed_uploads(AppState& state, const std::string& session_id) {
    store::Store store = VX_TRY(open_store(state));
    auto reset = store.retry_failed_jobs(session_id).map_error(text_of);
    if (!reset) return fail(std::move(reset.error()));
    return ordered_json(*reset);
}

}  // namespace vx::app
