#include "auth/token_refresh.h"

#include "auth/platform/linux/stub_issuer.h"
#include "auth/platform/linux/test_peers.h"
#include "auth/testing/memory_credential.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vx::auth {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'800'000'000;

using vx::testing::eventually;
using vx::testing::LogCapture;

struct RefreshFixture {
    testing::StubIssuer stub;
    std::shared_ptr<testing::MemoryEntry> entry = std::make_shared<testing::MemoryEntry>();
    std::unique_ptr<TokenStore> store = testing::memory_token_store(entry);
    std::shared_ptr<AccessTokenCache> cache = std::make_shared<AccessTokenCache>(std::optional<std::string>("cached"));
    RefreshOptions options;
    LogCapture log;

    RefreshFixture() {
        options.token_store = store.get();
        options.now_unix = [] { return kNow; };
    }
    RefreshOutcome once(std::string issuer = {}) {
        return refresh_once(issuer.empty() ? stub.origin() : issuer, *cache, options);
    }
};

const TokenSet kDue{"old-access", "R", 600, kNow - 300};  // 300 s left: due

TEST(TokenRefresh, TheRenewedSetIsStillTheSameUsers) {
    RefreshFixture f;
    // The answer's id_token, if any, is not read: the user cannot change on a refresh.
    f.stub.answer_with({200, R"({"access_token":"new","refresh_token":"R2","expires_in":3600,"id_token":"x.y.z"})"});
    TokenSet due = kDue;
    due.subject = "user-1";
    ASSERT_TRUE(f.store->store(due));
    EXPECT_EQ(f.once(), RefreshOutcome::Refreshed);
    EXPECT_EQ(f.store->load(), (TokenSet{"new", "R2", 3600, kNow, "user-1"}));
}

TEST(TokenRefresh, RenewsADueSetAndKeepsWhatTheAnswerLeavesOut) {
    struct Case {
        const char* name;
        std::string answer;
        TokenSet expected;
    };
    const Case cases[] = {
        {"rotated",
         R"({"access_token":"new","refresh_token":"R2","expires_in":3600,"id_token":"ignored"})",
         {"new", "R2", 3600, kNow}},
        {"no refresh_token keeps R", R"({"access_token":"new","expires_in":3600})", {"new", "R", 3600, kNow}},
        {"no expires_in stores 0", R"({"access_token":"new","refresh_token":null})", {"new", "R", 0, kNow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshFixture f;
        f.stub.answer_with({200, c.answer});
        ASSERT_TRUE(f.store->store(kDue));
        EXPECT_EQ(f.once(f.stub.origin() + "///"), RefreshOutcome::Refreshed);
        EXPECT_EQ(f.store->load(), c.expected);
        EXPECT_EQ(current_access_token(*f.cache), "new");
        EXPECT_EQ(f.log.count("refreshed access token"), 1);
        auto requests = f.stub.recorded();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/api/auth/oauth2/token");
        EXPECT_EQ(requests[0].body,
                  "grant_type=refresh_token&refresh_token=R&client_id=vistrel-desktop&resource=https%3A%2F%2Fzelvane."
                  "com%2Fapi");
        EXPECT_FALSE(requests[0].has_authorization);
        // A set without a lifetime is never due again.
        if (c.expected.expires_in == 0) {
            EXPECT_EQ(f.once(), RefreshOutcome::NotDue);
        }
    }
}

TEST(TokenRefresh, LeavesSetsThatAreNotDueOrCannotBeRenewed) {
    RefreshFixture f;
    EXPECT_EQ(f.once(), RefreshOutcome::NothingStored);
    ASSERT_TRUE(f.store->store(TokenSet{"a", "R", 601, kNow - 300}));
    EXPECT_EQ(f.once(), RefreshOutcome::NotDue);
    ASSERT_TRUE(f.store->store(TokenSet{"a", "R", 0, 0}));
    EXPECT_EQ(f.once(), RefreshOutcome::NotDue);
    ASSERT_TRUE(f.store->store(TokenSet{"a", std::nullopt, 600, kNow - 300}));
    EXPECT_EQ(f.once(), RefreshOutcome::NoRefreshToken);
    EXPECT_EQ(f.once(), RefreshOutcome::NoRefreshToken);
    EXPECT_EQ(f.log.count("access token near expiry but no refresh token stored; cannot refresh"), 2);
    EXPECT_TRUE(f.stub.recorded().empty());
    EXPECT_EQ(current_access_token(*f.cache), "cached");
}

TEST(TokenRefresh, FailuresAreLoggedAndChangeNothingStored) {
    struct Case {
        testing::StubAnswer answer;
        std::string error;
    };
    const Case cases[] = {
        {{400, R"({"error":"invalid_request"})"}, "token refresh failed: 400 Bad Request (invalid_request)"},
        {{500, R"({"error":"invalid_grant"})"}, "token refresh failed: 500 Internal Server Error (invalid_grant)"},
        {{502, "<html>bad</html>", "text/html"}, "token refresh failed: 502 Bad Gateway (unknown_error)"},
        {{400, R"({"error":5})"}, "token refresh failed: 400 Bad Request (unknown_error)"},
        {{302, "", "text/plain", "http://127.0.0.1:1/"}, "token refresh failed: 302 Found (unknown_error)"},
        {{200, R"({"token_type":"Bearer"})"},
         "token decode: error decoding response body: missing field `access_token`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        RefreshFixture f;
        f.stub.answer_with(c.answer);
        ASSERT_TRUE(f.store->store(kDue));
        EXPECT_EQ(f.once(), RefreshOutcome::Failed);
        EXPECT_EQ(f.once(), RefreshOutcome::Failed);  // no back-off: each tick asks again
        EXPECT_EQ(f.log.count("token refresh failed error=" + c.error), 2) << f.log.text();
        EXPECT_EQ(f.store->load(), kDue);
        EXPECT_EQ(current_access_token(*f.cache), "cached");
    }
    RefreshFixture f;
    ASSERT_TRUE(f.store->store(kDue));
    EXPECT_EQ(f.once("http://127.0.0.1:1"), RefreshOutcome::Failed);
    EXPECT_NE(f.log.text().find("token refresh failed error=token refresh: "), std::string::npos);
    // Neither tokens nor codes reach the log.
    EXPECT_EQ(f.log.text().find("old-access"), std::string::npos);
    EXPECT_EQ(f.log.text().find("refresh_token=R"), std::string::npos);
}

TEST(TokenRefresh, StandsBackWhenASignOutOrSignInLandsDuringTheRequest) {
    {
        RefreshFixture f;
        ASSERT_TRUE(f.store->store(kDue));
        // Sign-out while the server works on the request: entry and cache cleared together.
        f.stub.before_answer([&] { ASSERT_TRUE(f.store->clear([&] { set_access_token(*f.cache, std::nullopt); })); });
        EXPECT_EQ(f.once(), RefreshOutcome::Failed);
        EXPECT_NE(f.log.text().find("token refresh failed error=refresh superseded (signed out or re-authenticated)"),
                  std::string::npos);
        EXPECT_FALSE(f.store->load());
        EXPECT_FALSE(current_access_token(*f.cache));
    }
    // Sign-in while the server works on the request: it stays signed in, whether the old refresh
    // token is renewed or refused.
    const testing::StubAnswer answers[] = {{200, testing::good_token_answer()}, {400, R"({"error":"invalid_grant"})"}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.status);
        RefreshFixture f;
        int lost = 0;
        f.options.on_sign_in_lost = [&] { ++lost; };
        f.stub.answer_with(answer);
        ASSERT_TRUE(f.store->store(kDue));
        const TokenSet signed_in{"fresh-signin", "R-new", 3600, kNow};
        f.stub.before_answer([&] {
            ASSERT_TRUE(f.store->store(signed_in));
            set_access_token(*f.cache, "fresh-signin");
        });
        EXPECT_EQ(f.once(), RefreshOutcome::Failed);
        if (answer.status == 200) {
            EXPECT_NE(f.log.text().find("refresh superseded"), std::string::npos);
        }
        EXPECT_EQ(f.store->load(), signed_in);
        EXPECT_EQ(current_access_token(*f.cache), "fresh-signin");
        EXPECT_EQ(lost, 0);
    }
}

TEST(TokenRefresh, AnUnreachableStoreDoesNotClearTheCache) {
    RefreshFixture f;
    ASSERT_TRUE(f.store->store(kDue));
    f.stub.answer_with({502, "<html>bad</html>", "text/html"});
    // The keyring goes away while the request is out; it still holds the set.
    f.stub.before_answer([&] {
        std::lock_guard<std::mutex> lock(f.entry->mutex);
        f.entry->fail_with = storage_unavailable("Could not connect: No such file or directory");
    });
    EXPECT_EQ(f.once(), RefreshOutcome::Failed);
    EXPECT_EQ(current_access_token(*f.cache), "cached");
    f.entry->fail_with.reset();
    EXPECT_EQ(f.store->load(), kDue);

    // A store that is reachable and empty does clear it.
    f.stub.before_answer([&] { ASSERT_TRUE(f.store->clear()); });
    ASSERT_TRUE(f.store->store(kDue));
    EXPECT_EQ(f.once(), RefreshOutcome::Failed);
    EXPECT_FALSE(current_access_token(*f.cache));
}

// Only the stored profile's user's set is renewed. Any other set (one start-up could not remove
// beside another user's profile), or any set while the profile cannot be read, is left as it is:
// nothing is asked of the server and its token never reaches the cache.
TEST(TokenRefresh, OnlyTheStoredProfilesUsersSetIsUsed) {
    struct Case {
        const char* what;
        std::optional<std::string> subject;
        Result<std::optional<std::string>, std::string> profile;
        RefreshOutcome outcome;
    };
    const Case cases[] = {
        {"the profile's own", "user-a", std::optional<std::string>("user-a"), RefreshOutcome::Refreshed},
        {"no profile stored", "user-b", std::optional<std::string>(), RefreshOutcome::Refreshed},
        {"another user's", "user-b", std::optional<std::string>("user-a"), RefreshOutcome::NotTheProfilesUser},
        {"whose is unknown", std::nullopt, std::optional<std::string>("user-a"), RefreshOutcome::NotTheProfilesUser},
        {"profile unreadable", "user-a", vx::fail(std::string("sqlite error: database is locked")),
         RefreshOutcome::NotTheProfilesUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefreshFixture f;
        int lost = 0;
        f.options.on_sign_in_lost = [&] { ++lost; };
        f.options.stored_profile_id = [&] { return c.profile; };
        f.stub.answer_with({200, testing::good_token_answer()});
        TokenSet due = kDue;
        due.subject = c.subject;
        ASSERT_TRUE(f.store->store(due));
        EXPECT_EQ(f.once(), c.outcome);
        if (c.outcome == RefreshOutcome::Refreshed) {
            EXPECT_EQ(f.stub.recorded().size(), 1u);
            EXPECT_EQ(current_access_token(*f.cache), "access-1");
            continue;
        }
        EXPECT_TRUE(f.stub.recorded().empty());
        EXPECT_EQ(f.store->load(), due);
        EXPECT_EQ(current_access_token(*f.cache), "cached");
        EXPECT_EQ(lost, 0);
        // Refused for good, it would have been deleted and the program signed out: not so here.
        f.stub.answer_with({400, R"({"error":"invalid_grant"})"});
        EXPECT_EQ(f.once(), RefreshOutcome::NotTheProfilesUser);
        EXPECT_EQ(f.store->load(), due);
        EXPECT_EQ(lost, 0);
    }
}

// A refresh that can never succeed again ends the sign-in: the server refuses the refresh token,
// or it rotated the token and the new set could not be kept (the old one is spent).
TEST(TokenRefresh, ADeadSignInEndsInTheSignedOutState) {
    struct Case {
        const char* name;
        testing::StubAnswer answer;
        bool writes_fail;
        bool removes_fail;
        std::string error;
        bool entry_kept;  // the dead set stays only when the keyring refuses to delete it
    };
    const Case cases[] = {
        {"invalid_grant",
         {400, R"({"error":"invalid_grant","error_description":"spent"})"},
         false,
         false,
         "token refresh failed: 400 Bad Request (invalid_grant)",
         false},
        {"invalid_grant as 401",
         {401, R"({"error":"invalid_grant"})"},
         false,
         false,
         "token refresh failed: 401 Unauthorized (invalid_grant)",
         false},
        {"rotated, store refused",
         {200, R"({"access_token":"new","refresh_token":"R2","expires_in":3600})"},
         true,
         false,
         "store token: Platform secure storage failure: read-only",
         false},
        {"rotated, store and delete refused",
         {200, R"({"access_token":"new","refresh_token":"R2","expires_in":3600})"},
         true,
         true,
         "store token: Platform secure storage failure: read-only",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshFixture f;
        int lost = 0;
        f.options.on_sign_in_lost = [&] { ++lost; };
        f.stub.answer_with(c.answer);
        ASSERT_TRUE(f.store->store(kDue));
        if (c.writes_fail) f.entry->fail_writes_with = storage_failure("read-only");
        if (c.removes_fail) f.entry->fail_removes_with = storage_failure("read-only");
        EXPECT_EQ(f.once(), RefreshOutcome::SignedOut);
        EXPECT_EQ(lost, 1);
        EXPECT_FALSE(current_access_token(*f.cache));
        EXPECT_EQ(f.log.count("token refresh failed error=" + c.error + "\n"), 1) << f.log.text();
        EXPECT_EQ(f.log.count("sign-in can no longer be renewed; signed out"), 1) << f.log.text();
        EXPECT_EQ(f.store->load().has_value(), c.entry_kept);
        // Nothing is asked again once the set is gone.
        if (!c.entry_kept) {
            EXPECT_EQ(f.once(), RefreshOutcome::NothingStored);
            EXPECT_EQ(f.stub.recorded().size(), 1u);
        }
    }
}

// An answer that keeps R leaves R usable, so a failed store only waits for the next tick.
TEST(TokenRefresh, AFailedStoreWithoutRotationEndsNothing) {
    RefreshFixture f;
    int lost = 0;
    f.options.on_sign_in_lost = [&] { ++lost; };
    f.stub.answer_with({200, R"({"access_token":"new","expires_in":3600})"});
    ASSERT_TRUE(f.store->store(kDue));
    f.entry->fail_writes_with = storage_failure("read-only");
    EXPECT_EQ(f.once(), RefreshOutcome::Failed);
    f.entry->fail_writes_with.reset();
    EXPECT_EQ(f.store->load(), kDue);
    EXPECT_EQ(current_access_token(*f.cache), "cached");
    EXPECT_EQ(lost, 0);
}

TEST(TokenRefresh, TheLoopChecksAtOnceAndEndsAtTheSignal) {
    std::mutex gate;  // outlives the stub's server thread
    RefreshFixture f;
    ASSERT_TRUE(f.store->store(kDue));
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> requests{0};
    f.stub.before_answer([&] {
        ++requests;
        std::lock_guard<std::mutex> wait(gate);
    });
    ShutdownSender sender;
    auto thread = start_token_refresh_thread(f.stub.origin(), f.cache, sender.subscribe(), f.options);
    ASSERT_TRUE(thread) << thread.error().message;
    EXPECT_EQ(thread->name(), "vx-token-refresh");
    // The first attempt starts at once (the period is a minute); stop while it is under way.
    EXPECT_TRUE(eventually([&] { return requests.load() != 0; })) << "no refresh attempt within a minute";
    EXPECT_EQ(requests.load(), 1);
    ASSERT_TRUE(sender.send(false));  // a change to false does not end the loop
    ASSERT_TRUE(sender.send(true));
    held.unlock();
    EXPECT_TRUE(thread->join());
    // The attempt under way was finished first.
    EXPECT_EQ(f.store->load()->access_token, "access-1");
    EXPECT_EQ(current_access_token(*f.cache), "access-1");
    EXPECT_EQ(requests.load(), 1);
}

TEST(TokenRefresh, TheLoopEndsWhenTheSenderIsGoneAndKeepsToItsGrid) {
    RefreshFixture f;
    f.options.period = 20ms;
    std::atomic<int> attempts{0};
    f.options.now_unix = [&] {
        ++attempts;
        return kNow;
    };
    ASSERT_TRUE(f.store->store(TokenSet{"a", "R", 3600, kNow}));  // never due: ticks only look
    auto sender = std::make_unique<ShutdownSender>();
    auto thread = start_token_refresh_thread(f.stub.origin(), f.cache, sender->subscribe(), f.options);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(sender->send(false));
    EXPECT_TRUE(eventually([&] { return attempts.load() >= 3; })) << "the loop never ticked three times";
    sender.reset();
    EXPECT_TRUE(thread->join());
}

// Against oidc-provider with a short token lifetime: the set from a real sign-in is due at once,
// and the refresh thread renews it in the real Secret Service with a rotated refresh token.
TEST(TokenRefresh, RenewsARealSetAgainstTheIssuer) {
    testing::KeyringLock keyring;
    testing::IssuerPeer issuer(/*access_token_ttl=*/120);
    ASSERT_TRUE(issuer.ready()) << issuer.problem();
    testing::FakeBrowser browser;
    BrowserLoginOptions login_options;
    login_options.open_url = browser.opener();
    login_options.callback_ports = {0};
    auto signed_in = browser_login(issuer.origin(), login_options);
    ASSERT_TRUE(signed_in) << signed_in.error();
    const TokenSet first = *load_token();
    ASSERT_TRUE(first.refresh_token);
    EXPECT_EQ(first.expires_in, 120u);

    LogCapture log;
    auto cache = std::make_shared<AccessTokenCache>(std::optional<std::string>(first.access_token));
    ShutdownSender sender;
    auto thread = start_token_refresh_thread(issuer.origin(), cache, sender.subscribe());
    ASSERT_TRUE(thread);
    // The set is due at once (120 s is inside the renewal margin); the deadline is for a loaded machine.
    eventually([&] { return log.count("refreshed access token") + log.count("token refresh failed") != 0; });
    ASSERT_TRUE(sender.send(true));
    EXPECT_TRUE(thread->join());
    ASSERT_EQ(log.count("refreshed access token"), 1) << log.text();

    auto renewed = load_token();
    ASSERT_TRUE(renewed && renewed->refresh_token);
    EXPECT_NE(renewed->access_token, first.access_token);
    EXPECT_NE(*renewed->refresh_token, *first.refresh_token);  // rotated, and the new one stored
    EXPECT_EQ(current_access_token(*cache), renewed->access_token);

    // The old refresh token is spent at the issuer: renewing with it now fails for good, and the
    // sign-in is ended so the user is asked to sign in again.
    ASSERT_TRUE(TokenStore::system().store(first));
    RefreshOptions options;
    bool lost = false;
    options.on_sign_in_lost = [&] { lost = true; };
    EXPECT_EQ(refresh_once(issuer.origin(), *cache, options), RefreshOutcome::SignedOut);
    EXPECT_NE(log.text().find("token refresh failed error=token refresh failed: 400 Bad Request (invalid_grant)"),
              std::string::npos);
    EXPECT_TRUE(lost);
    EXPECT_FALSE(load_token());
    EXPECT_FALSE(current_access_token(*cache));
    ASSERT_TRUE(clear_token());
}

}  // namespace
}  // namespace vx::auth
