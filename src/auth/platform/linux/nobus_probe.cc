// Test helper: runs the three credential operations in a fresh process, whose libsecret has not
// connected to any bus yet, and prints one line per outcome. Started by the Secret Service tests
// with DBUS_SESSION_BUS_ADDRESS pointing nowhere.
#include "auth/token_store.h"

#include <cstdio>

int main() {
    using namespace vx::auth;
    TokenStore store(&open_platform_credential_backend);
    std::printf("%d\n", static_cast<int>(store.load_detailed().status));
    auto stored = store.store(TokenSet{"a", "r", 1, 2});
    std::printf("%s\n", stored ? "stored" : stored.error().c_str());
    auto cleared = store.clear();
    std::printf("%s\n", cleared ? "cleared" : cleared.error().c_str());
    return 0;
}
