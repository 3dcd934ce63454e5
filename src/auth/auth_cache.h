#pragma once

// The two pieces of sign-in state the rest of the program reads: who is signed in (AuthCache) and
// the access token backend requests carry (AccessTokenCache). Each is held only to copy or
// replace its one value. A write whose lock was poisoned is skipped and the old value stays; a
// poisoned token cache reads as no token.

#include "common/poison_mutex.h"
#include "store/user_profile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx::auth {

// Signed out (nothing) or signed in as the profile.
using SignInState = std::optional<store::UserProfile>;
using AuthCache = vx::PoisonMutex<SignInState>;
using AccessTokenCache = vx::PoisonMutex<std::optional<std::string>>;

// Each call gives the current access token or nothing; it never waits on the network.
using TokenProvider = std::function<std::optional<std::string>()>;

inline std::optional<std::string> current_access_token(AccessTokenCache& cache) {
    auto guard = cache.lock();
    if (!guard) return std::nullopt;
    return **guard;
}

inline void set_access_token(AccessTokenCache& cache, std::optional<std::string> token) {
    if (auto guard = cache.lock()) **guard = std::move(token);
}

inline void set_sign_in_state(AuthCache& cache, SignInState state) {
    if (auto guard = cache.lock()) **guard = std::move(state);
}

inline TokenProvider make_token_provider(std::shared_ptr<AccessTokenCache> cache) {
    return [cache = std::move(cache)] { return current_access_token(*cache); };
}

}  // namespace vx::auth
