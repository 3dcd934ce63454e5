#include "auth/token_refresh.h"

#include "auth/browser_login.h"
#include "auth/http_client.h"
#include "auth/http_status.h"
#include "common/log.h"
#include "common/time.h"

#include <fmt/format.h>

#include <algorithm>

namespace vx::auth {
namespace {

std::uint64_t now_of(const RefreshOptions& options) {
    return options.now_unix ? options.now_unix() : vx::system_now_secs();
}

// The request and its answer; the error is the text of the WARN event.
Result<TokenSet, std::string> exchange_refresh_token(const std::string& issuer, const std::string& refresh_token,
                                                     const RefreshOptions& options) {
    auto client = VX_TRY(HttpClient::create(HttpClientOptions{options.request_timeout}));
    auto response = client.post_form(trim_issuer(issuer) + kTokenPath, {
                                                                          {"grant_type", "refresh_token"},
                                                                          {"refresh_token", refresh_token},
                                                                          {"client_id", kClientId},
                                                                          {"resource", options.settings.resource},
                                                                      });
    if (!response) return fail("token refresh: " + response.error());
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("token refresh failed: {} ({})", status_text(response->status),
                                error_reason(response->body)));
    auto answer = parse_token_resp(response->body);
    if (!answer) return fail("token decode: error decoding response body: " + answer.error());
    return TokenSet{answer->access_token, answer->refresh_token.value_or(refresh_token),
                    answer->expires_in.value_or(0), now_of(options)};
}

}  // namespace

RefreshOutcome refresh_once(const std::string& issuer, AccessTokenCache& cache, const RefreshOptions& options) {
    TokenStore& store = options.token_store != nullptr ? *options.token_store : TokenStore::system();
    auto current = store.load_detailed();
    if (current.status != LoadStatus::Found) return RefreshOutcome::NothingStored;
    const TokenSet& set = *current.set;
    if (!is_due(set, now_of(options), kRefreshLeadSecs)) return RefreshOutcome::NotDue;
    if (!set.refresh_token) {
        vx::log::warn(kLogTarget, "access token near expiry but no refresh token stored; cannot refresh");
        return RefreshOutcome::NoRefreshToken;
    }
    const std::string refresh_token = *set.refresh_token;

    auto renewed = exchange_refresh_token(issuer, refresh_token, options);
    Result<void, std::string> outcome = renewed ? store.replace_if_current(refresh_token, *renewed,
                                                                           [&] {
                                                                               set_access_token(cache,
                                                                                                renewed->access_token);
                                                                           })
                                                : Result<void, std::string>(fail(renewed.error()));
    if (outcome) {
        vx::log::info(kLogTarget, "refreshed access token");
        return RefreshOutcome::Refreshed;
    }
    vx::log::warn(kLogTarget, "token refresh failed", {{"error", outcome.error()}});
    // Only a store that says it is empty clears the cache: one that cannot be reached right now
    // may well still hold a good set.
    if (store.load_detailed().status == LoadStatus::Absent) set_access_token(cache, std::nullopt);
    return RefreshOutcome::Failed;
}

void run_token_refresh(std::string issuer, std::shared_ptr<AccessTokenCache> cache, ShutdownReceiver shutdown,
                       RefreshOptions options) {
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
    return vx::spawn_thread("vx-token-refresh", [issuer = std::move(issuer), cache = std::move(cache),
                                                 shutdown = std::move(shutdown), options = std::move(options)]() mutable {
        run_token_refresh(std::move(issuer), std::move(cache), std::move(shutdown), std::move(options));
    });
}

}  // namespace vx::auth
