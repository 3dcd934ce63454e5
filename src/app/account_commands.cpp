#include "app/commands.h"
#include "app/submit.h"

#include "store/user_profile.h"

namespace vx::app {

CommandResult auth_status(AppState& state) {
    auto guard = state.auth->lock();
    if (!guard) return fail(std::string(kAuthPoisoned));
    const auth::SignInState& signed_in = guard->get();
    if (!signed_in) return ordered_json(nullptr);
    return store::to_json(*signed_in);
}

CommandResult logout(AppState& state, auth::TokenStore& token_store) {
    // The caches are emptied while the token store still holds its lock, so a refresh that was
    // under way cannot put the old token back.
    VX_TRY_VOID(token_store.clear(signed_out_marker(state)));
    return ordered_json(nullptr);
}

std::function<void()> signed_out_marker(const AppState& state) {
    // Holds the caches, not the state: the refresh thread is detached and may outlive a test's state.
    return [auth = state.auth, token = state.token, needed = state.sign_in_needed] {
        auth::set_sign_in_state(*auth, std::nullopt);
        auth::set_access_token(*token, std::nullopt);
        needed->store(true);
    };
}

Result<void, std::string> save_signed_in_profile(AppState& state, const store::UserProfile& profile) {
    auto slot = state.recorder.lock();
    if (!slot) return fail(std::string(kRecorderPoisoned));
    if (!slot->get()) return {};
    store::Store& store = slot->get()->store();
    // The recordings not yet submitted stay the user's they were recorded by: the outgoing user
    // is kept for them, in the same step as the new profile.
    auto outgoing = resolve_upload_user(*state.auth, *state.token, store);
    auto saved = store.save_user_profile(profile, outgoing ? std::optional<std::string>(*outgoing) : std::nullopt);
    if (!saved) return fail(saved.error().text());
    return {};
}

CommandResult login_body(const std::shared_ptr<AppState>& state, const std::shared_ptr<shell::Window>& window,
                         const auth::BrowserLoginOptions& options) {
    auth::LoginContext context;
    context.browser = options;
    context.save_profile = [state](const store::UserProfile& profile) {
        return save_signed_in_profile(*state, profile);
    };
    context.auth_cache = state->auth;
    context.access_token_cache = state->token;
    context.focus_window = [window] {
        if (!window) return;
        // A window that cannot be raised does not stop the sign-in.
        (void)window->unminimize();
        (void)window->set_focus();
    };
    const std::string body = VX_TRY(auth::login(context));
    // Only now that the new token is in the cache: uploads that waited go on with it.
    state->sign_in_needed->store(false);
    auto value = parse_ordered_json(body);
    if (!value) return fail("sign-in gave an unreadable profile");
    return *value;
}

}  // namespace vx::app
