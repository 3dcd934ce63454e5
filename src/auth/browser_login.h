#pragma once

// Browser sign-in: `browser_login` runs the whole exchange with the browser and the sign-in
// server (loopback listener, PKCE, the authorization page, the code exchange, the id_token) and
// knows nothing of the application; `login` is the command body over it that saves the profile
// and updates the sign-in state.
//
// Both block the calling thread for up to the callback wait (5 minutes) plus one token request:
// run them on a worker, never on the UI thread or under the recorder lock.
//
// Seams (LoginContext), as the application wires them:
// - save_profile: saves the profile on the Recorder's store while holding the recorder lock,
//   giving "recorder lock poisoned" or the StoreError's text on failure, and success without
//   saving when there is no Recorder (an empty seam saves nothing either). It is called with no
//   other lock held; when it fails, the token set that was stored before this sign-in is put
//   back (or, when there was none, this sign-in's set is removed).
// - auth_cache / access_token_cache: AppState's; each is locked briefly, one after the other.
// - focus_window: un-minimises and focuses the calling window; its outcome is not looked at.
// - BrowserLoginOptions::open_url: the system's URL launcher (vx::system::open_url) unless a
//   test hands in its own.

#include "auth/auth_cache.h"
#include "auth/auth_settings.h"
#include "auth/callback_listener.h"
#include "auth/token_set.h"
#include "auth/token_store.h"
#include "common/result.h"
#include "store/user_profile.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx::auth {

inline constexpr const char* kTimedOutText = "sign-in timed out (no callback within 5 minutes)";
inline constexpr const char* kStateMismatchText = "sign-in state mismatch";
inline constexpr const char* kNoIdTokenText = "sign-in succeeded but no id_token was returned";

using UrlOpener = std::function<Result<void, std::string>(const std::string& url)>;

struct BrowserLoginOptions {
    AuthSettings settings;
    // Where the token set goes; the platform's credential store when null.
    TokenStore* token_store = nullptr;
    // The system's URL launcher when empty.
    UrlOpener open_url;
    std::chrono::milliseconds callback_wait = kCallbackWait;
    std::chrono::milliseconds request_timeout = kTokenRequestTimeout;
    std::vector<std::uint16_t> callback_ports{kCallbackPorts.begin(), kCallbackPorts.end()};
    ServeOptions serve;
};

struct BrowserLoginResult {
    store::UserProfile profile;
    std::string access_token;
    // The set now in the credential store.
    TokenSet stored;
    // What the credential store held before it.
    LoadOutcome previous;
};

// The authorization page for one sign-in (issuer without trailing "/").
std::string authorize_url(const std::string& issuer, const std::string& redirect_uri, const std::string& state,
                          const std::string& challenge);

// The issuer with every trailing "/" removed.
std::string trim_issuer(std::string_view issuer);

// The whole browser exchange. Its only lasting effect is the token set it stores, which happens
// only after the id_token has been read, so a failure leaves nothing new behind.
[[nodiscard]] Result<BrowserLoginResult, std::string> browser_login(const std::string& issuer,
                                                                    const BrowserLoginOptions& options = {});

// The issuer for a sign-in: VX_ZELVANE_ISSUER (trimmed) when set and not blank, else the default.
std::string issuer_from_environment(const AuthSettings& settings);

struct LoginContext {
    BrowserLoginOptions browser;
    std::function<Result<void, std::string>(const store::UserProfile&)> save_profile;
    std::shared_ptr<AuthCache> auth_cache;
    std::shared_ptr<AccessTokenCache> access_token_cache;
    std::function<void()> focus_window;
};

// The `login` command: the profile's JSON body, or the error text the page shows. When the
// profile cannot be saved, the credential store gets back the set it held before the sign-in.
[[nodiscard]] Result<std::string, std::string> login(const LoginContext& context);

}  // namespace vx::auth
