#include "auth/platform/linux/test_peers.h"
#include "auth/token_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace vx::auth {
namespace {

std::string secret_tool_lookup() {
    return testing::run_and_read(
        {"secret-tool", "lookup", "service", kCredentialService, "account", kCredentialAccount});
}

// The real Secret Service of the test session (gnome-keyring, unlocked).
TEST(SecretService, StoreLoadReplaceAndClear) {
    testing::KeyringLock keyring;
    ASSERT_TRUE(clear_token());
    EXPECT_EQ(TokenStore::system().load_detailed().status, LoadStatus::Absent);

    const TokenSet first{"acc\xC3\xA9ss", "refresh", 3600, 1700000000};
    ASSERT_TRUE(store_token(first));
    EXPECT_EQ(load_token(), first);
    EXPECT_EQ(secret_tool_lookup(), to_json_text(first));

    // Replaced whole; no size cap here (far past the Windows blob limit).
    const TokenSet second{std::string(6000, 'a'), std::nullopt, 60, 5};
    ASSERT_TRUE(store_token(second));
    EXPECT_EQ(load_token(), second);
    EXPECT_EQ(secret_tool_lookup(), to_json_text(second));

    ASSERT_TRUE(clear_token());
    EXPECT_FALSE(load_token());
    EXPECT_EQ(secret_tool_lookup(), "");
    EXPECT_TRUE(clear_token());  // signing out twice is no error
}

TEST(SecretService, AnItemThatIsNotATokenSetLoadsAsNothing) {
    testing::KeyringLock keyring;
    testing::Child writer;
    ASSERT_TRUE(writer.start({"sh", "-c",
                              "printf 'not json' | secret-tool store --label=x service com.zelvane.vistrel "
                              "account zelvane-session"},
                             false));
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(TokenStore::system().load_detailed().status, LoadStatus::Absent);
    ASSERT_TRUE(clear_token());
}

// Without a reachable session bus every call fails at once: never a silent "nothing stored",
// never a fallback. Run in a fresh process, whose libsecret has not connected to a bus yet.
TEST(SecretService, AnUnreachableServiceIsAnErrorNotAnEmptyStore) {
    std::optional<std::string> old;
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old = value;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus", 1);
    testing::Child probe;
    bool started = probe.start({VX_NOBUS_PROBE}, true);
    if (old) ::setenv("DBUS_SESSION_BUS_ADDRESS", old->c_str(), 1);
    ASSERT_TRUE(started);
    std::vector<std::string> lines;
    while (auto line = probe.read_line()) lines.push_back(*line);
    EXPECT_EQ(probe.wait(), 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::to_string(static_cast<int>(LoadStatus::Unavailable)));
    EXPECT_EQ(lines[1].rfind("store token: Couldn't access platform secure storage: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("clear token: Couldn't access platform secure storage: ", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace vx::auth
