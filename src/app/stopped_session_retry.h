#pragma once

// A session the program stopped on its own but could not submit (a full disk, a busy database, a
// sign-in without a known user), or one a Record had to set aside, is not left for the next start:
// a thread of its own tries again every AppState::submit_retry_ms until the session is submitted,
// is taken by the user's Stop or Discard, or the program shuts down.

#include "app/app_state.h"
#include "common/shutdown_signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx::app {

// What one try found became of the session: three outcomes rather than a Result, as Gone ends the
// retry as Submitted does and has no error to tell. [[nodiscard]] as a Result is: the caller must
// look at what the try did.
struct [[nodiscard]] StoppedSessionTry {
    enum class Outcome {
        // Submitted: by this try, or by the user's Stop or Submit before it.
        Submitted,
        // Discarded, or otherwise no longer waiting without having been submitted.
        Gone,
        // Still waiting; `error` says why.
        Waiting,
    } outcome = Outcome::Waiting;
    std::string error;
};

// Tries once to submit the session `session_id` left "Stopped", held by the recorder or set aside.
// A held session is looked at and submitted under one hold of the recorder lock, so a Record,
// Stop, Submit or Discard of it comes wholly before or after.
[[nodiscard]] StoppedSessionTry try_submit_stopped_session(AppState& state, const std::string& session_id);

// One try's loop; returns when the session no longer waits, the state is gone or at shutdown.
// Keeps `reason_once_submitted` as the session's stop reason once it is submitted.
void keep_submitting_stopped_session(const std::weak_ptr<AppState>& weak_state, ShutdownReceiver shutdown,
                                     const std::string& session_id,
                                     const std::optional<std::string>& reason_once_submitted);

// What setup puts in AppState::keep_submitting: each call starts the loop above on a detached
// thread "vx-submit-retry".
std::function<void(const std::string&, std::optional<std::string>)> make_stopped_session_retry(
    std::weak_ptr<AppState> weak_state);

}  // namespace vx::app
