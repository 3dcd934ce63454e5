#pragma once

// The background refresh: on the thread "vx-token-refresh", at once and then every 60 s, it
// looks at the stored token set and, when 300 s or less of the access token's lifetime remain
// and a refresh token is stored, renews it at the sign-in server, stores the new set and puts
// the new access token into the AccessTokenCache. It never signs anybody in, and it stands back
// when a sign-in or sign-out changed the stored set meanwhile (the check and the write are one
// step under the TokenStore's lock). A sign-in that can no longer be renewed (the server refuses
// the refresh token with invalid_grant, or it rotated the token and the new set could not be
// stored) is ended: the dead set is deleted, the access token dropped and `on_sign_in_lost` run,
// so the user is asked to sign in again rather than left with a refresh that fails every minute.
// A stored set that is not the stored profile's user's (one that could not be removed at start-up)
// is left alone: it is never renewed and its token never reaches the cache. It ends at the
// shutdown signal.

#include "auth/auth_cache.h"
#include "auth/auth_settings.h"
#include "auth/token_store.h"
#include "common/result.h"
#include "common/shutdown_signal.h"
#include "common/thread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx::auth {

// The id of the profile the store holds, nothing when it holds none; an error when it cannot be read.
using StoredProfileId = std::function<Result<std::optional<std::string>, std::string>()>;

struct RefreshOptions {
    AuthSettings settings;
    // The platform's credential store when null.
    TokenStore* token_store = nullptr;
    std::chrono::milliseconds period = kRefreshPeriod;
    std::chrono::milliseconds request_timeout = kTokenRequestTimeout;
    // Whole seconds since 1970 (0 before 1970); the system clock when empty.
    std::function<std::uint64_t()> now_unix;
    // Marks the program signed out when a sign-in ends; runs on the refresh thread under the
    // TokenStore's lock, so it must only set in-memory state.
    std::function<void()> on_sign_in_lost;
    // Asked before a stored set is used; a set that is not that profile's user's, or any set while
    // the profile cannot be read, is left alone. No check when empty.
    StoredProfileId stored_profile_id;
};

enum class RefreshOutcome {
    NothingStored = 1,
    NotDue,
    NoRefreshToken,
    Refreshed,
    Failed,
    // Failed for good: the sign-in was ended.
    SignedOut,
    // The stored set is not the stored profile's user's (or the profile could not be read): left
    // alone.
    NotTheProfilesUser,
};

// One attempt, logging as the loop does.
RefreshOutcome refresh_once(const std::string& issuer, AccessTokenCache& cache, const RefreshOptions& options);

// The loop: returns when the signal turns true or its sender is gone. A stop that arrives during
// an attempt takes effect once the attempt has finished.
void run_token_refresh(const std::string& issuer, const std::shared_ptr<AccessTokenCache>& cache,
                       ShutdownReceiver shutdown, const RefreshOptions& options = {});

// Starts the loop on "vx-token-refresh" with the default stack; the caller detaches the thread.
[[nodiscard]] Result<vx::Thread, SpawnError> start_token_refresh_thread(std::string issuer,
                                                                        std::shared_ptr<AccessTokenCache> cache,
                                                                        ShutdownReceiver shutdown,
                                                                        RefreshOptions options = {});

}  // namespace vx::auth
