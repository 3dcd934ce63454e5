// A restart replaces the process, which skips what the normal exit puts back: the accessibility
// switch the program turned on must be off again before the new program starts, unless a screen
// reader has been started meanwhile. On the test desktop's accessibility bus.
#include "app/run.h"
#include "capture/platform/linux/desktop_test_support.h"
#include "common/testing/eventually.h"
#include "shell/app_core.h"
#include "shell/builtins.h"
#include "shell/fake_backend.h"
#include "shell/test_assets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vx::app {
namespace {

namespace fs = std::filesystem;
using capture::testing::a11y_status;
using capture::testing::set_a11y_status;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string flag_text(std::optional<bool> flag) { return flag ? (*flag ? "on" : "off") : "unknown"; }

// The program as run() assembles it, on a fake back end, its page asking for a restart at once.
// The restart executes a script that starts this test program again as the new program, which
// records the switch as it finds it (NewProgramRole).
TEST(RestartSwitch, OldProgramRole) {
    const char* dir = std::getenv("VX_RESTART_SWITCH_DIR");
    if (dir == nullptr) GTEST_SKIP() << "run by RestartSwitch.IsPutBackBeforeTheProcessIsReplaced";
    const fs::path folder = dir;
    const fs::path script = folder / "new-program";
    write_text(script, "#!/bin/sh\nexec \"" + fs::read_symlink("/proc/self/exe").string() +
                           "\" --gtest_filter=RestartSwitch.NewProgramRole\n");
    fs::permissions(script, fs::perms(0755));

    shell::FixtureTable files(std::map<std::string, std::string>{{"/index.html", "<!doctype html>"}});
    auto context = config::build_app_context(files.table);
    ASSERT_TRUE(context);
    auto backend = std::make_unique<shell::FakeBackend>();
    auto* fake = backend.get();
    shell::Shell::Builder builder;
    builder.plugin(shell::make_process_plugin()).setup([&](shell::AppHandle& app) -> Result<void, std::string> {
        write_text(folder / "while-running", flag_text(a11y_status("IsEnabled")));
        if (std::getenv("VX_RESTART_SWITCH_READER") != nullptr) set_a11y_status("ScreenReaderEnabled", true);
        app.core()->set_executable(script);
        fake->post([fake, core = app.core()] {
            ordered_json msg = {{"key", core->bridge_key().text()},
                                {"cmd", "plugin:process|restart"},
                                {"args", ordered_json::object()},
                                {"callback", 1},
                                {"error", 2}};
            fake->window()->page_message(dump(msg));
        });
        return {};
    });
    const int status = run_shell(builder, std::move(*context), std::move(backend));
    ADD_FAILURE() << "the restart did not replace the process; run_shell returned " << status;
}

TEST(RestartSwitch, NewProgramRole) {
    const char* dir = std::getenv("VX_RESTART_SWITCH_DIR");
    if (dir == nullptr) GTEST_SKIP() << "run by RestartSwitch.IsPutBackBeforeTheProcessIsReplaced";
    write_text(fs::path(dir) / "at-new-start", flag_text(a11y_status("IsEnabled")));
}

TEST(RestartSwitch, IsPutBackBeforeTheProcessIsReplaced) {
    if (!capture::testing::have_display()) GTEST_SKIP() << "needs the test desktop (scripts/lib/desktop-session)";
    capture::testing::DesktopLock desktop;
    struct Case {
        const char* name;
        bool screen_reader_meanwhile;
        const char* at_new_start;
    };
    const Case cases[] = {
        {"turned on by the program: off again", false, "off"},
        {"a screen reader started meanwhile: left on", true, "on"},
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(set_a11y_status("ScreenReaderEnabled", false));
        ASSERT_TRUE(set_a11y_status("IsEnabled", false));
        const fs::path folder = fs::temp_directory_path() / ("vx-restart-switch-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);

        std::vector<std::string> env_text = {"VX_RESTART_SWITCH_DIR=" + folder.string()};
        if (c.screen_reader_meanwhile) env_text.push_back("VX_RESTART_SWITCH_READER=1");
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        for (auto& s : env_text) env.push_back(s.data());
        env.push_back(nullptr);
        std::string filter = "--gtest_filter=RestartSwitch.OldProgramRole";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        const bool ended = vx::testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The new program is the same process, so its end is the restart's.
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_text(folder / "while-running"), "on") << "the program did not turn the switch on";
        EXPECT_EQ(read_text(folder / "at-new-start"), c.at_new_start);
        fs::remove_all(folder);
    }
    EXPECT_TRUE(set_a11y_status("ScreenReaderEnabled", false));
    EXPECT_TRUE(set_a11y_status("IsEnabled", false));
}

}  // namespace
}  // namespace vx::app
