#include "app/commands.h"
#include "app/submit.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>

namespace vx::app {

Result<store::Store, std::string> open_store(const AppState& state) {
    auto store = store::Store::open(state.db_path);
    if (!store) return fail(store.error().text());
    return std::move(*store);
}

namespace {

std::string text_of(const store::StoreError& error) { return error.text(); }

}  // namespace

namespace {

// One JSON object written straight into the answer's text, members in the order they are added.
// The list is written where it is read, one object per session, with no JSON value of the whole
// list in between.
class ObjectText {
public:
    explicit ObjectText(std::string& out) : m_out(out) { m_out += '{'; }
    ~ObjectText() { m_out += '}'; }
    ObjectText(const ObjectText&) = delete;
    ObjectText& operator=(const ObjectText&) = delete;

    ObjectText& field(std::string_view key, std::string_view value) {
        name(key);
        string(value);
        return *this;
    }
    ObjectText& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
    ObjectText& field(std::string_view key, std::int64_t value) {
        name(key);
        m_out += std::to_string(value);
        return *this;
    }
    ObjectText& field(std::string_view key, bool value) {
        name(key);
        m_out += value ? "true" : "false";
        return *this;
    }

private:
    void name(std::string_view key) {
        if (m_out.back() != '{') m_out += ',';
        string(key);
        m_out += ':';
    }
    // Plain printable ASCII as it is; anything else through the JSON library's own escaping.
    void string(std::string_view text) {
        const bool plain = std::all_of(text.begin(), text.end(),
                                       [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
        if (plain) {
            m_out += '"';
            m_out += text;
            m_out += '"';
        } else {
            m_out += dump(ordered_json(std::string(text)));
        }
    }
    std::string& m_out;
};

}  // namespace

Result<shell::JsonText, std::string> list_sessions(AppState& state) {
    store::Store store = VX_TRY(open_store(state));
    auto sessions = store.list_sessions_with_uploads().map_error(text_of);
    if (!sessions) return fail(std::move(sessions.error()));
    std::map<std::string, std::string> reasons;
    if (auto held = state.stop_reasons.lock()) reasons = **held;
    // Sessions whose uploads are not the signed-in user's: they wait for their own account.
    auto job_users = store.queued_job_users().map_error(text_of);
    if (!job_users) return fail(std::move(job_users.error()));
    const std::map<std::string, std::string> users(job_users->begin(), job_users->end());
    const std::optional<std::string> uploader = uploading_user(
        *state.auth, *state.token, state.sign_in_needed->load(),
        [&]() -> Result<std::optional<std::string>, std::string> {
            auto profile = store.get_user_profile().map_error(text_of);
            if (!profile) return fail(std::move(profile.error()));
            return *profile ? std::optional<std::string>((*profile)->id) : std::nullopt;
        });
    shell::JsonText answer;
    std::string& text = answer.text;
    // About what a session takes, so the text grows without copies.
    text.reserve(2 + sessions->size() * 160);
    text += '[';
    for (const store::SessionUploads& session : *sessions) {
        const store::SessionRow& row = session.row;
        if (text.size() > 1) text += ',';
        ObjectText item(text);
        item.field("id", row.id)
            .field("task", row.task_instruction)
            .field("state", row.state)
            .field("duration_ms", row.duration_ms)
            .field("uploaded", row.uploaded)
            .field("upload_failed", !row.uploaded && session.failed_jobs > 0);
        // Only for a recording the program stopped on its own in this run.
        if (auto reason = reasons.find(row.id); reason != reasons.end()) item.field("stop_reason", reason->second);
        const auto user = users.find(row.id);
        if (!row.uploaded && session.failed_jobs == 0 && user != users.end() && user->second != uploader)
            item.field("waiting_for_sign_in", true);
    }
    text += ']';
    return answer;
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
