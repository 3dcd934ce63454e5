#include "auth/sign_out.h"

#include "auth/testing/memory_credential.h"

#include <gtest/gtest.h>

#include <thread>

namespace vx::auth {
namespace {

using namespace std::chrono_literals;

TEST(SignOut, ClearsTheEntryAndBothCaches) {
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    AuthCache auth(SignInState(store::UserProfile{"u", "e", std::nullopt}));
    AccessTokenCache token(std::optional<std::string>("t"));
    ASSERT_TRUE(store->store(TokenSet{"t", "r", 60, 1}));
    ASSERT_TRUE(sign_out(auth, token, *store));
    EXPECT_FALSE(store->load());
    EXPECT_FALSE(**auth.lock());
    EXPECT_FALSE(current_access_token(token));
    ASSERT_TRUE(sign_out(auth, token, *store));  // twice is fine

    // A store that refuses leaves the caches signed in.
    *auth.lock().value() = store::UserProfile{"u", "e", std::nullopt};
    set_access_token(token, "t");
    entry->fail_with = storage_failure("locked");
    EXPECT_EQ(sign_out(auth, token, *store).error(), "clear token: Platform secure storage failure: locked");
    EXPECT_TRUE(**auth.lock());
    EXPECT_EQ(current_access_token(token), "t");
}

// A sign-out that arrives between the refresh's check and its write waits for the write, then
// removes the renewed set too: the user stays signed out.
TEST(SignOut, ASignOutInsideTheRefreshsCheckAndWriteIsNotUndone) {
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    AuthCache auth(SignInState(store::UserProfile{"u", "e", std::nullopt}));
    AccessTokenCache token(std::optional<std::string>("old"));
    ASSERT_TRUE(store->store(TokenSet{"old", "R", 60, 1}));

    std::thread signing_out;
    bool fired = false;
    entry->on_read = [&] {
        if (fired) return;
        fired = true;
        signing_out = std::thread([&] { ASSERT_TRUE(sign_out(auth, token, *store)); });
        // Room for the sign-out to run now, were it not held off.
        std::this_thread::sleep_for(50ms);
    };
    ASSERT_TRUE(store->replace_if_current("R", TokenSet{"new", "R2", 60, 2}, [&] { set_access_token(token, "new"); }));
    signing_out.join();
    entry->on_read = nullptr;
    EXPECT_FALSE(store->load());
    EXPECT_FALSE(current_access_token(token));
    EXPECT_FALSE(**auth.lock());
}

}  // namespace
}  // namespace vx::auth
