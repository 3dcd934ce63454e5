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

struct AppState;

inline constexpr const char* kUnresolvedUser =
    "signed in but could not resolve user id for upload; try signing out and back in";

// The signed-in profile's id, else the stored profile's, else "dev-user" while no token is held;
// with a token but no known user, the error above. Takes each lock on its own.
Result<std::string, std::string> resolve_upload_user(auth::AuthCache& auth, auth::AccessTokenCache& token,
                                                     store::Store& store);

// The user a session's jobs are filed under: the user recorded for it (a sign-in of another user
// came before it was submitted, Store::save_user_profile), else the rule above, the stored profile
// read in the same step as the recorded user. So a session recorded by one user is never filed
// under the next one, whichever submit comes (the user's, the program's retry, the recovery at
// start-up), and whether or not it holds the recorder lock.
Result<std::string, std::string> resolve_session_user(auth::AuthCache& auth, auth::AccessTokenCache& token,
                                                      store::Store& store, const std::string& session_id);

// Whose uploads may go now: the signed-in user's, while a token is held; with nobody signed in,
// those of the stored profile's user while a token is held (one given to the program,
// VX_BACKEND_TOKEN), and, with no profile stored, those of recordings that belong to no account,
// token or not. Nothing while `sign_in_needed` (the sign-in ended and no new one has come), nor
// when the stored profile cannot be read.
std::optional<std::string> uploading_user(
    auth::AuthCache& auth, auth::AccessTokenCache& token, bool sign_in_needed,
    const std::function<Result<std::optional<std::string>, std::string>()>& stored_profile_id);

// What a sign-in saves, under the recorder lock: the new profile, and for every session not yet
// submitted the user it was recorded by (resolve_upload_user's answer before the sign-in), so it
// is never filed under the new user.
Result<void, std::string> save_signed_in_profile(AppState& state, const store::UserProfile& profile);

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
