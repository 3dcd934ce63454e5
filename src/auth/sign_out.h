#pragma once

// The token side of signing out: deletes the stored set and, before any refresh can write again,
// marks the program signed out (AuthCache) and drops the access token (AccessTokenCache).

#include "auth/auth_cache.h"
#include "auth/token_store.h"
#include "common/result.h"

#include <string>

namespace vx::auth {

// The error is clear_token's text ("keychain: {}" or "clear token: {}"); the caches are left as
// they are then. Writes to a poisoned cache are skipped. Blocks on the credential store.
[[nodiscard]] Result<void, std::string> sign_out(AuthCache& auth_cache, AccessTokenCache& access_token_cache,
                                                 TokenStore& token_store = TokenStore::system());

}  // namespace vx::auth
