#include "auth/token_refresh.h"

#include "auth/browser_login.h"
#include "auth/token_endpoint_client.h"
#include "common/http_status.h"
#include "common/log.h"
#include "common/time.h"

#include <fmt/format.h>

#include <algorithm>

namespace vx::auth {
namespace {

std::uint64_t now_of(const RefreshOptions& options) {
    return options.now_unix ? options.now_unix() : vx::system_now_secs();
}

struct ExchangeFailure {
    std::string text;
    // The server refused the refresh token itself: no later attempt with it can succeed.
    bool grant_refused = false;
};

// The request and its answer; the failure's text is that of the WARN event.
Result<TokenSet, ExchangeFailure> exchange_refresh_token(const std::string& issuer, const std::string& refresh_token,
                                                         const RefreshOptions& options) {
    auto client = TokenEndpointClient::create(TokenEndpointOptions{options.request_timeout});
    if (!client) return fail(ExchangeFailure{std::move(client.error())});
    auto response = client->post_form(trim_issuer(issuer) + kTokenPath, {
                                                                            {"grant_type", "refresh_token"},
                                                                            {"refresh_token", refresh_token},
                                                                            {"client_id", kClientId},
                                                                            {"resource", options.settings.resource},
                                                                        });
    if (!response) return fail(ExchangeFailure{"token refresh: " + response.error()});
    if (response->status < 200 || response->status > 299) {
        const std::string reason = error_reason(response->body);
        return fail(ExchangeFailure{
            fmt::format("token refresh failed: {} ({})", vx::http_status_line(response->status), reason),
            response->status >= 400 && response->status <= 499 && reason == "invalid_grant"});
    }
    auto answer = decode_token_answer(*response);
    if (!answer) return fail(ExchangeFailure{"token decode: " + answer.error()});
    return TokenSet{answer->access_token, answer->refresh_token.value_or(refresh_token), answer->expires_in.value_or(0),
                    now_of(options)};
}

// Deletes the dead set and marks the program signed out, unless another sign-in has taken its
// place meanwhile.
RefreshOutcome end_sign_in(TokenStore& store, const std::string& refresh_token, AccessTokenCache& cache,
                           const RefreshOptions& options) {
    auto end = store.end_if_current(refresh_token, [&] {
        set_access_token(cache, std::nullopt);
        if (options.on_sign_in_lost) options.on_sign_in_lost();
    });
    if (!end.ended) return RefreshOutcome::Failed;
    if (end.removal_error)
        vx::log::warn(kLogTarget, "sign-in can no longer be renewed; signed out", {{"error", *end.removal_error}});
    else
        vx::log::warn(kLogTarget, "sign-in can no longer be renewed; signed out");
    return RefreshOutcome::SignedOut;
}

// After any other failure the cache is cleared only when the store says it is empty: one that
// cannot be reached right now may well still hold a good set.
RefreshOutcome keep_sign_in(TokenStore& store, AccessTokenCache& cache) {
    if (store.load_detailed().status == LoadStatus::Absent) set_access_token(cache, std::nullopt);
    return RefreshOutcome::Failed;
}

}  // namespace

RefreshOutcome refresh_once(const std::string& issuer, AccessTokenCache& cache, const RefreshOptions& options) {
    TokenStore& store = options.token_store != nullptr ? *options.token_store : TokenStore::system();
    auto current = store.load_detailed();
    if (current.status != LoadStatus::Found) return RefreshOutcome::NothingStored;
    const TokenSet& set = *current.set;
    if (options.stored_profile_id) {
        auto profile_id = options.stored_profile_id();
        if (!profile_id) {
            vx::log::debug(kLogTarget, "stored profile unreadable; the stored sign-in is left alone",
                           {{"error", profile_id.error()}});
            return RefreshOutcome::NotTheProfilesUser;
        }
        if (!belongs_to_profile(set, *profile_id)) {
            vx::log::debug(kLogTarget, "stored sign-in is not the stored profile's user; left alone",
                           {{"user", **profile_id}});
            return RefreshOutcome::NotTheProfilesUser;
        }
    }
    if (!is_due(set, now_of(options), kRefreshLeadSecs)) return RefreshOutcome::NotDue;
    if (!set.refresh_token) {
        vx::log::warn(kLogTarget, "access token near expiry but no refresh token stored; cannot refresh");
        return RefreshOutcome::NoRefreshToken;
    }
    const std::string refresh_token = *set.refresh_token;

    auto renewed = exchange_refresh_token(issuer, refresh_token, options);
    if (!renewed) {
        vx::log::warn(kLogTarget, "token refresh failed", {{"error", renewed.error().text}});
        if (renewed.error().grant_refused) return end_sign_in(store, refresh_token, cache, options);
        return keep_sign_in(store, cache);
    }
    // The renewed tokens are still the same user's.
    renewed->subject = set.subject;
    auto written = store.replace_if_current(refresh_token, *renewed,
                                            [&] { set_access_token(cache, renewed->access_token); });
    if (written) {
        vx::log::info(kLogTarget, "refreshed access token");
        return RefreshOutcome::Refreshed;
    }
    vx::log::warn(kLogTarget, "token refresh failed", {{"error", written.error().text}});
    // The server has spent the old refresh token once it handed out a new one; when the new one
    // could not be kept, the stored set is dead.
    const bool rotated = renewed->refresh_token != refresh_token;
    if (rotated && written.error().kind != ReplaceFailure::Kind::Superseded)
        return end_sign_in(store, refresh_token, cache, options);
    return keep_sign_in(store, cache);
}

void run_token_refresh(const std::string& issuer, const std::shared_ptr<AccessTokenCache>& cache,
                       ShutdownReceiver shutdown, const RefreshOptions& options) {
    using Clock = std::chrono::steady_clock;
    auto next_tick = Clock::now();
    while (true) {
        // A zero wait when the tick is already due still looks at the signal first, so a stop is
        // seen even when attempts keep running late.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now());
        switch (shutdown.wait_for_change(std::max(left, std::chrono::milliseconds(0)))) {
        case WaitResult::SenderGone: return;
        case WaitResult::Changed:
            if (shutdown.get()) return;
            continue;
        case WaitResult::TimedOut: break;
        }
        if (Clock::now() < next_tick) continue;
        refresh_once(issuer, *cache, options);
        // Missed ticks are delivered, not skipped: the grid stays where it began.
        next_tick += options.period;
    }
}

Result<vx::Thread, SpawnError> start_token_refresh_thread(std::string issuer, std::shared_ptr<AccessTokenCache> cache,
                                                          ShutdownReceiver shutdown, RefreshOptions options) {
    return vx::spawn_thread(
        "vx-token-refresh",
        [issuer = std::move(issuer), cache = std::move(cache), shutdown = std::move(shutdown),
         options = std::move(options)]() mutable { run_token_refresh(issuer, cache, std::move(shutdown), options); });
}

}  // namespace vx::auth
