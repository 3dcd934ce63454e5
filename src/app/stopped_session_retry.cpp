#include "app/stopped_session_retry.h"

#include "app/commands.h"
#include "app/log_target.h"
#include "app/recovery.h"
#include "app/sidecar.h"
#include "app/submit.h"
#include "common/log.h"
#include "common/thread.h"

#include <mutex>
#include <set>

namespace vx::app {

namespace {

// The session's row as stored now, or nothing when there is none.
Result<std::optional<store::SessionRow>, std::string> stored_row(AppState& state, const std::string& session_id) {
    store::Store store = VX_TRY(open_store(state));
    auto rows = store.list_sessions();
    if (!rows) return fail(rows.error().text());
    for (store::SessionRow& row : *rows) {
        if (row.id == session_id) return std::optional<store::SessionRow>(std::move(row));
    }
    return std::optional<store::SessionRow>();
}

bool is_stopped(const store::SessionRow& row) {
    return row.state == store::session_state_name(store::SessionState::Stopped);
}

bool is_submitted(const store::SessionRow& row) {
    return row.state == store::session_state_name(store::SessionState::Submitted);
}

}  // namespace

StoppedSessionTry try_submit_stopped_session(AppState& state, const std::string& session_id) {
    using Outcome = StoppedSessionTry::Outcome;
    {
        auto slot = state.recorder.lock();
        if (!slot) return {Outcome::Waiting, kRecorderPoisoned};
        session::Recorder* recorder = slot->get() ? &*slot->get() : nullptr;
        if (recorder && recorder->active_session_id() == session_id) {
            // A stop that failed in the video (on a full disk: until there is room) is tried again.
            if (recorder->state() == session::SessionState::Recording) {
                if (auto stopped = recorder->stop(); !stopped) return {Outcome::Waiting, stopped.error().text()};
            }
            auto submitted = submit_held_session(state, *recorder);
            if (!submitted) return {Outcome::Waiting, submitted.error()};
            return {Outcome::Submitted, {}};
        }
        // Taken by the user's Stop, Submit or Discard before this try.
        if (recorder) {
            if (const auto last = recorder->last_finished(); last && last->id == session_id)
                return {last->state == session::SessionState::Submitted ? Outcome::Submitted : Outcome::Gone, {}};
        }
    }

    // Set aside: the row and the folder are all that is left of it, as after a crash.
    auto row = stored_row(state, session_id);
    if (!row) return {Outcome::Waiting, row.error()};
    if (!*row) return {Outcome::Gone, {}};
    if (!is_stopped(**row)) return {is_submitted(**row) ? Outcome::Submitted : Outcome::Gone, {}};
    RecoveryContext context;
    context.db_path = state.db_path;
    context.sessions_dir = state.sessions_dir;
    context.ffprobe = resolve_sidecar("ffprobe");
    context.auth = state.auth;
    context.token = state.token;
    recover_sessions(context, {**row});
    auto after = stored_row(state, session_id);
    if (!after) return {Outcome::Waiting, after.error()};
    if (!*after) return {Outcome::Gone, {}};
    if (is_stopped(**after)) return {Outcome::Waiting, "still stopped; the log says why"};
    return {is_submitted(**after) ? Outcome::Submitted : Outcome::Gone, {}};
}

void keep_submitting_stopped_session(const std::weak_ptr<AppState>& weak_state, ShutdownReceiver shutdown,
                                     const std::string& session_id,
                                     const std::optional<std::string>& reason_once_submitted) {
    bool told = false;
    for (;;) {
        std::int64_t wait_ms = 0;
        if (auto live = weak_state.lock()) {
            wait_ms = live->submit_retry_ms.load();
        } else {
            return;
        }
        if (shutdown.wait_for_change(std::chrono::milliseconds(wait_ms)) != WaitResult::TimedOut) return;
        auto live = weak_state.lock();
        if (!live) return;
        const StoppedSessionTry tried = try_submit_stopped_session(*live, session_id);
        if (tried.outcome == StoppedSessionTry::Outcome::Submitted) {
            if (reason_once_submitted) {
                if (auto reasons = live->stop_reasons.lock()) (**reasons)[session_id] = *reason_once_submitted;
            }
            log::info(kAppLogTarget, "a stopped session is submitted; no longer waiting", {{"session", session_id}});
            return;
        }
        if (tried.outcome == StoppedSessionTry::Outcome::Gone) {
            log::info(kAppLogTarget, "a stopped session was discarded; no longer waiting", {{"session", session_id}});
            return;
        }
        const std::string& error = tried.error;
        // The first failure is worth a line; the ones after it only repeat it.
        if (!told) {
            log::warn(kAppLogTarget, "a stopped session could not be submitted yet; trying again",
                      {{"session", session_id}, {"error", error}, {"retry_in_ms", wait_ms}});
            told = true;
        }
    }
}

std::function<void(const std::string&, std::optional<std::string>)> make_stopped_session_retry(
    std::weak_ptr<AppState> weak_state) {
    // One loop per session: an automatic stop and a Record after it may both ask for one.
    struct Running {
        std::mutex mutex;
        std::set<std::string> ids;
    };
    auto running = std::make_shared<Running>();
    return [weak_state = std::move(weak_state), running](const std::string& session_id,
                                                         std::optional<std::string> reason) {
        auto live = weak_state.lock();
        if (!live) return;
        {
            std::lock_guard lock(running->mutex);
            if (!running->ids.insert(session_id).second) return;
        }
        ShutdownReceiver shutdown = live->shutdown.subscribe();
        live.reset();
        auto spawned = spawn_thread("vx-submit-retry", [weak_state, running, shutdown = std::move(shutdown), session_id,
                                                        reason = std::move(reason)]() mutable {
            keep_submitting_stopped_session(weak_state, std::move(shutdown), session_id, reason);
            std::lock_guard lock(running->mutex);
            running->ids.erase(session_id);
        });
        if (spawned) {
            spawned->detach();
        } else {
            {
                std::lock_guard lock(running->mutex);
                running->ids.erase(session_id);
            }
            log::error(kAppLogTarget, "failed to spawn the thread that submits a stopped session",
                       {{"session", session_id}, {"error", spawned.error().message}});
        }
    };
}

}  // namespace vx::app
