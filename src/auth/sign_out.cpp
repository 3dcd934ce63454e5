#include "auth/sign_out.h"

namespace vx::auth {

Result<void, std::string> sign_out(AuthCache& auth_cache, AccessTokenCache& access_token_cache,
                                   TokenStore& token_store) {
    return token_store.clear([&] {
        set_sign_in_state(auth_cache, std::nullopt);
        set_access_token(access_token_cache, std::nullopt);
    });
}

}  // namespace vx::auth
