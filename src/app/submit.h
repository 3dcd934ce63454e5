#pragma once

// What the submit flow and the start-up recovery of interrupted recordings share: the user id the
// object keys are made with, the planning of a session's jobs, and the test hook inside the
// one-step submit.

#include "app/app_state.h"
#include "auth/auth_cache.h"
#include "common/json.h"
#include "common/result.h"
#include "session/recorder.h"
#include "store/store.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vx::app {

inline constexpr const char* kUnresolvedUser =
    "signed in but could not resolve user id for upload; try signing out and back in";

// The signed-in profile's id, else the stored profile's, else "dev-user" while no token is held;
// with a token but no known user, the error above. Takes each lock on its own.
Result<std::string, std::string> resolve_upload_user(auth::AuthCache& auth, auth::AccessTokenCache& token,
                                                     store::Store& store);

// One job for each session file that exists and is not empty, in the fixed upload order.
std::vector<store::NewUploadJob> plan_session_jobs(const std::filesystem::path& folder, const std::string& session_id,
                                                   const std::string& user_id);

// The submit of the session `recorder` holds, by a caller that holds the recorder lock (so that
// nothing else takes the session between its look at it and the submit).
Result<ordered_json, std::string> submit_held_session(AppState& state, session::Recorder& recorder);

// Whether a store failure's text says another connection holds the database.
bool database_busy(const std::string& error);

// Called inside every one-step submit's transaction after each statement, with how many have been
// written (the jobs first, then the row). Unset in the program; tests stop the process there.
void set_submit_write_hook(std::function<void(std::size_t)> hook);
std::function<void(std::size_t)> submit_write_hook();

}  // namespace vx::app
