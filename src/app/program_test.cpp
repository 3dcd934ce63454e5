// The real program under the test desktop session: its window, page, closing, exit statuses and
// log output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// x11_close_test.cpp: X11's headers do not mix with the test framework's.
bool send_close_request(unsigned long window);

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The environment with some variables set (a value) or removed (nullopt).
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (changes.count(entry.substr(0, entry.find('='))) == 0) out.push_back(entry);
    }
    for (const auto& [k, v] : changes)
        if (v) out.push_back(k + "=" + *v);
    return out;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

using Clock = std::chrono::steady_clock;

// Generous for a loaded 2-core machine; a program that takes longer has hung.
constexpr auto kPatience = std::chrono::seconds(60);

constexpr int kStillRunning = -2;

// The exit status, or kStillRunning when the child has not ended within kPatience.
int wait_exit(pid_t pid) {
    const auto deadline = Clock::now() + kPatience;
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0) return -1;
        if (Clock::now() >= deadline) return kStillRunning;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void kill_and_reap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs a helper tool to its end (or kills it at the deadline) and gives its standard output.
std::string tool(const std::vector<std::string>& args) {
    fs::path out = fs::temp_directory_path() / ("vx-tool-" + std::to_string(getpid()) + ".out");
    pid_t pid = spawn(args, environment({}), out, "/dev/null");
    if (pid > 0 && wait_exit(pid) == kStillRunning) kill_and_reap(pid);
    std::string text = slurp(out);
    fs::remove(out);
    return text;
}

struct Program {
    fs::path dir;
    pid_t pid = -1;
    std::string window;

    explicit Program(std::map<std::string, std::optional<std::string>> env) {
        dir = fs::temp_directory_path() / ("vx-program-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir / "data");
        env.emplace("XDG_DATA_HOME", (dir / "data").string());
        pid = spawn({VX_PROGRAM}, environment(env), dir / "out", dir / "err");
    }
    ~Program() {
        if (pid > 0 && !ended) kill_and_reap(pid);
        fs::remove_all(dir);
    }

    // Waits until the program's window is mapped; leaves `window` empty if it never is.
    void find_window() {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            std::string ids = tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
            if (!ids.empty()) {
                window = ids.substr(0, ids.find('\n'));
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                ended = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::string pixel(int x, int y) {
        fs::path shot = dir / "shot.png";
        // Without a compositor only the visible part of a window can be read: bring it to the top.
        tool({"xdotool", "windowraise", window});
        tool({"import", "-window", window, shot.string()});
        return tool({"convert", shot.string(), "-format",
                     "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
    }
    std::size_t colours() {
        fs::path shot = dir / "shot.png";
        tool({"xdotool", "windowraise", window});
        tool({"import", "-window", window, shot.string()});
        return std::stoul("0" + tool({"convert", shot.string(), "-format", "%k", "info:"}));
    }
    // Waits until the page has drawn something.
    bool wait_for_page() {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
#if VX_PAGE_IS_FIXTURE
            if (pixel(200, 300) == "srgb(18,171,52)") return true;
#else
            if (colours() > 1) return true;
#endif
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Closes the window as a user would: the window manager's close request (WM_DELETE_WINDOW),
    // sent to this window only, so other windows on the display play no part.
    // A program still running at the deadline is killed: kStillRunning.
    int close_and_wait() {
        if (window.empty() || !send_close_request(std::stoul(window))) return -1;
        return exit_status();
    }
    int exit_status() {
        int status = wait_exit(pid);
        if (status == kStillRunning) kill_and_reap(pid);
        ended = true;
        return status;
    }
    std::string out() const { return slurp(dir / "out"); }
    std::string err() const { return slurp(dir / "err"); }
    bool ended = false;
    static inline int counter = 0;
};

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(Program, WindowLooksAsConfiguredShowsThePageAndClosesWithStatusZero) {
    if (!have_display()) GTEST_SKIP() << "needs the test desktop session";
    Program p({{"NO_COLOR", "1"}, {"VX_LOG", "debug"}});
    ASSERT_GT(p.pid, 0);
    p.find_window();
    ASSERT_FALSE(p.window.empty()) << p.err();
    std::string info = tool({"xwininfo", "-id", p.window});
    EXPECT_NE(info.find("Depth: 32\n"), std::string::npos) << info;  // a visual with alpha: transparent
    std::string hints = tool(
        {"xprop", "-id", p.window, "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS", "WM_NAME", "_NET_WM_ICON"});
    EXPECT_NE(hints.find("Icon (32 x 32)"), std::string::npos) << hints.substr(0, 600);
    EXPECT_NE(hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
        << hints;  // undecorated
#if VX_PAGE_IS_FIXTURE
    EXPECT_NE(info.find("Width: 400\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 676\n"), std::string::npos) << info;
    EXPECT_NE(hints.find("program specified minimum size: 400 by 676"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 400 by 676"), std::string::npos) << hints;
#else
    // The real page sizes the window to its card as soon as it has drawn, so the size may already
    // differ from the configured one; the user still cannot resize it: the hints pin the size.
    auto hint_size = [&](const std::string& what) {
        auto at = hints.find("program specified " + what + " size: ");
        return at == std::string::npos
                   ? std::string()
                   : hints.substr(at + what.size() + 25, hints.find('\n', at) - at - what.size() - 25);
    };
    EXPECT_FALSE(hint_size("minimum").empty()) << hints;
    EXPECT_EQ(hint_size("minimum"), hint_size("maximum")) << hints;
#endif
    EXPECT_NE(hints.find(") = \"Zelvane\"\n"), std::string::npos) << hints;
    EXPECT_TRUE(p.wait_for_page()) << p.err();
#if VX_PAGE_IS_FIXTURE
    // Outside the card's rounded corner nothing is painted: no compositor here, so it reads black.
    EXPECT_EQ(p.pixel(1, 1), "srgb(0,0,0)") << "the page paints no background";
#endif
    EXPECT_TRUE(fs::is_directory(p.dir / "data" / "com.zelvane.vistrel"));
    EXPECT_EQ(p.close_and_wait(), 0) << p.out() << p.err();
    std::string out = p.out();
    EXPECT_NE(out.find("DEBUG vistrel_app_lib: window created label=main"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b["), std::string::npos);
}

TEST(Program, LogFilterAndColour) {
    if (!have_display()) GTEST_SKIP() << "needs the test desktop session";
    struct Case {
        std::optional<std::string> filter;
        std::optional<std::string> no_color;
        bool debug_line;
        bool colour;
    };
    const Case cases[] = {
        {std::nullopt, "1", false, false},
        {"debug", "", true, true},
        {"vistrel_app_lib=debug", std::nullopt, true, true},
        {"vx_upload=debug", "1", false, false},
        {"this is not a filter", "1", false, false},
    };
    for (const auto& c : cases) {
        Program p({{"VX_LOG", c.filter}, {"NO_COLOR", c.no_color}});
        p.find_window();
        ASSERT_FALSE(p.window.empty()) << c.filter.value_or("-") << "\n" << p.err();
        ASSERT_TRUE(p.wait_for_page()) << c.filter.value_or("-") << "\n" << p.err();
        EXPECT_EQ(p.close_and_wait(), 0) << c.filter.value_or("-") << "\n" << p.out() << p.err();
        std::string out = p.out();
        EXPECT_EQ(out.find("window created label=main") != std::string::npos, c.debug_line) << c.filter.value_or("-");
        if (c.debug_line) {
            EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colour) << out;
        }
    }
}

TEST(Program, WithoutADisplayItEndsWith101) {
    Program p({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(p.exit_status(), 101);
    EXPECT_EQ(p.err(), "error while running Vistrel: failed to initialise GTK: cannot open display\n");
}

TEST(Program, AnUncreatableDataFolderEndsStartUpWith101) {
    if (!have_display()) GTEST_SKIP() << "needs the test desktop session";
    fs::path data = fs::temp_directory_path() / ("vx-blocked-" + std::to_string(getpid()));
    fs::create_directories(data);
    std::ofstream(data / "com.zelvane.vistrel") << "a file where the folder should be";
    Program p({{"XDG_DATA_HOME", data.string()}});
    EXPECT_EQ(p.exit_status(), 101);
    EXPECT_EQ(p.err().rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << p.err();
    fs::remove_all(data);
}

}  // namespace
