#pragma once

// The one state object the commands read, registered with the shell by setup.
//
// Locks: the recorder slot, the upload-worker slot, the AuthCache and the AccessTokenCache are
// each held for one operation only. The one nesting is the submit flow's: the recorder lock,
// and inside it the AuthCache and then the AccessTokenCache, one after the other.

#include "auth/auth_cache.h"
#include "common/poison_mutex.h"
#include "common/shutdown_signal.h"
#include "common/thread.h"
#include "session/recorder.h"
#include "session/start_options.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vx::app {

inline constexpr const char* kRecorderPoisoned = "recorder lock poisoned";
inline constexpr const char* kNoRecorder = "no recorder";
inline constexpr const char* kAuthPoisoned = "auth cache poisoned";

struct AppState {
    std::filesystem::path sessions_dir;  // <data folder>/sessions, created by the recorder
    std::filesystem::path db_path;       // <data folder>/vistrel.db
    ShutdownSender shutdown;             // set to true when the window is destroyed
    // The access token backend requests carry; shared with the TokenProvider and the refresh thread.
    std::shared_ptr<auth::AccessTokenCache> token = std::make_shared<auth::AccessTokenCache>();
    // The one Recorder, with the store connection setup opened; setup always fills it.
    PoisonMutex<std::optional<session::Recorder>> recorder;
    // The Recorder's state_view, set by setup with the Recorder: recording_state reads it while a
    // start or stop holds the recorder lock.
    std::shared_ptr<const std::atomic<session::SessionState>> recorder_state;
    // The upload worker's thread; empty when it could not be started. Shutdown takes it out.
    PoisonMutex<std::optional<Thread>> upload_worker;
    std::shared_ptr<auth::AuthCache> auth = std::make_shared<auth::AuthCache>();
    // True from the end of a sign-in in this run (the refresh refused for good, or a sign-out)
    // until the next sign-in: the program then knows it holds no usable token, and the upload
    // worker leaves its jobs waiting instead of spending their attempts.
    std::shared_ptr<std::atomic<bool>> sign_in_needed = std::make_shared<std::atomic<bool>>(false);
    session::ScreenInfo screen{1920, 1080, 1};
    // Why the program ended a recording on its own, by session id, for the page to show. Kept for
    // this run only; taken alone, never with another lock.
    PoisonMutex<std::map<std::string, std::string>> stop_reasons;
    // What the running recording's user should know while it goes on (a microphone that ended),
    // for the page's recording view; cleared by the next start. Taken alone, like stop_reasons.
    PoisonMutex<std::optional<std::string>> recording_notice;
    // Keeps trying, on a thread of its own, to submit a session an automatic stop (or a Record
    // that had to set it aside) left "Stopped": the session id, and the stop reason to keep once
    // it is submitted (none to leave the reason as it is). Set by setup; tests may leave it empty.
    std::function<void(const std::string& session_id, std::optional<std::string> reason_once_submitted)>
        keep_submitting;
    // How long each of those tries waits for the one before, in milliseconds.
    std::atomic<std::int64_t> submit_retry_ms{10000};
};

}  // namespace vx::app
