// Test helper: opens a page, or signs in, through the system's URL opener in a process of its
// own, so that the test controls the desktop it sees (HOME, the XDG folders, BROWSER) before GIO
// reads any of it, and sees what reaches this process's output.
//   vx_auth_browser_probe open URL        prints "opened" or the opener's error
//                                          (VX_PROBE_XDG_OPEN_HANDOVER_MS: how long xdg-open may run)
//   vx_auth_browser_probe sign-in ISSUER  prints the signed-in user's id or the sign-in's error
// Then it waits for its standard input to end, so the test can look at its children meanwhile.
#include "auth/browser_login.h"
#include "auth/testing/memory_credential.h"
#include "common/log.h"
#include "system/platform/linux/url_opener_linux.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    (void)vx::log::init_from_environment();  // the first call of main: no logger is installed yet
    std::string line;
    if (std::strcmp(argv[1], "open") == 0) {
        vx::system::UrlOpenerOptions options;
        if (const char* handover = std::getenv("VX_PROBE_XDG_OPEN_HANDOVER_MS"))
            options.xdg_open_handover = std::chrono::milliseconds(std::atol(handover));
        auto opened = vx::system::open_url_with(argv[2], options);
        line = opened ? "opened" : opened.error().message;
    } else if (std::strcmp(argv[1], "sign-in") == 0) {
        auto entry = std::make_shared<vx::auth::testing::MemoryEntry>();
        auto store = vx::auth::testing::memory_token_store(entry);
        vx::auth::BrowserLoginOptions options;
        options.token_store = store.get();
        options.callback_ports = {0};
        auto result = vx::auth::browser_login(argv[2], options);
        line = result ? "signed in as " + result->profile.id : result.error();
    } else {
        return 2;
    }
    std::printf("result: %s\n", line.c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
