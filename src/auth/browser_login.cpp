#include "auth/browser_login.h"

#include "auth/token_endpoint_client.h"
#include "common/http_status.h"
#include "auth/pkce.h"
#include "common/env.h"
#include "common/log.h"
#include "common/time.h"
#include "common/url.h"
#include "system/url_opener.h"

#include <fmt/format.h>

namespace vx::auth {
namespace {

Result<void, std::string> open_with_system(const std::string& url) {
    auto opened = vx::system::open_url(url);
    if (!opened) return fail(opened.error().message);
    return {};
}

}  // namespace

std::string trim_issuer(std::string_view issuer) {
    while (!issuer.empty() && issuer.back() == '/') issuer.remove_suffix(1);
    return std::string(issuer);
}

std::string authorize_url(const std::string& issuer, const std::string& redirect_uri, const std::string& state,
                          const std::string& challenge) {
    return fmt::format(
        "{}{}?response_type=code&client_id={}&redirect_uri={}&scope={}&state={}&code_challenge={}"
        "&code_challenge_method=S256",
        issuer, kAuthorizePath, form_urlencode(kClientId), form_urlencode(redirect_uri), form_urlencode(kScope),
        form_urlencode(state), form_urlencode(challenge));
}

std::string issuer_from_environment(const AuthSettings& settings) {
    return vx::env_or_default(vx::env_var(kIssuerVariable), settings.default_issuer);
}

Result<BrowserLoginResult, std::string> browser_login(const std::string& issuer_text,
                                                      const BrowserLoginOptions& options) {
    auto client = VX_TRY(TokenEndpointClient::create(TokenEndpointOptions{options.request_timeout}));
    const std::string issuer = trim_issuer(issuer_text);

    // Open until this function returns, whatever the outcome.
    CallbackListener listener = VX_TRY(bind_callback_listener(options.callback_ports));
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener.port);

    auto pkce = Pkce::generate();
    auto state = random_state();
    if (!pkce || !state) return fail(std::string("sign-in could not draw its random values"));

    const UrlOpener& opener = options.open_url ? options.open_url : UrlOpener(&open_with_system);
    const std::string page = authorize_url(issuer, redirect_uri, *state, pkce->challenge);
    // For whoever's browser does not come up. The address carries only the state and the PKCE
    // challenge, both public; the verifier and the code never reach the log.
    vx::log::info(kLogTarget, "opening the sign-in page in the browser (open it by hand if none comes up)",
                  {{"url", page}});
    auto opened = opener(page);
    if (!opened) return fail("open browser: " + opened.error());

    // The wait starts only now, so a slow browser launch does not eat into it.
    auto deadline = net::Clock::now() + options.callback_wait;
    auto query = serve_oauth_callback(listener, deadline, options.serve);
    if (!query) {
        if (query.error().kind == ServeFailureKind::TimedOut) return fail(std::string(kTimedOutText));
        return fail(query.error().message);
    }

    auto params = parse_callback(*query);
    if (!params) return fail(params.error().text());
    if (params->state != *state) return fail(std::string(kStateMismatchText));

    auto response = client.post_form(issuer + kTokenPath, {
                                                              {"grant_type", "authorization_code"},
                                                              {"code", params->code},
                                                              {"redirect_uri", redirect_uri},
                                                              {"client_id", kClientId},
                                                              {"code_verifier", pkce->verifier},
                                                              {"resource", options.settings.resource},
                                                          });
    if (!response) return fail("token exchange: " + response.error());
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("token exchange failed: {} ({})", vx::http_status_line(response->status),
                                error_reason(response->body)));
    auto answer = decode_token_answer(*response);
    if (!answer) return fail("token decode: " + answer.error());

    // Who signed in is settled before anything is stored: an answer without a readable id_token
    // must not leave its tokens beside another user's profile.
    std::optional<IdClaims> claims;
    if (answer->id_token) claims = decode_id_claims(*answer->id_token);
    if (!claims) return fail(std::string(kNoIdTokenText));

    TokenSet set = token_set_from(*answer, vx::system_now_secs(), claims->sub);
    TokenStore& token_store = options.token_store != nullptr ? *options.token_store : TokenStore::system();
    LoadOutcome previous = VX_TRY(token_store.store_replacing(set));

    store::UserProfile profile{claims->sub, claims->email.value_or(""), claims->name};
    return BrowserLoginResult{std::move(profile), set.access_token, std::move(set), std::move(previous)};
}

Result<std::string, std::string> login(const LoginContext& context) {
    const std::string issuer = issuer_from_environment(context.browser.settings);
    auto signed_in = VX_TRY(browser_login(issuer, context.browser));

    if (context.save_profile) {
        auto saved = context.save_profile(signed_in.profile);
        if (!saved) {
            // Put back the tokens that belong with the profile and caches still in place (unless
            // another sign-in has replaced this one's since), so the stored tokens never belong to
            // someone other than the stored profile, and a failed sign-in signs nobody out.
            TokenStore& token_store = context.browser.token_store != nullptr ? *context.browser.token_store
                                                                             : TokenStore::system();
            if (auto restored = token_store.restore_if_current(signed_in.stored, signed_in.previous); !restored)
                vx::log::warn(kLogTarget, "could not put back the token set from before a failed sign-in",
                              {{"error", restored.error()}});
            return fail(saved.error());
        }
    }

    vx::log::info("vistrel_app_lib", "signed in to Zelvane", {{"user", signed_in.profile.id}});
    if (context.auth_cache) set_sign_in_state(*context.auth_cache, signed_in.profile);
    if (context.access_token_cache) set_access_token(*context.access_token_cache, signed_in.access_token);
    if (context.focus_window) context.focus_window();
    return store::user_profile_body(signed_in.profile);
}

}  // namespace vx::auth
