// The real program under the test desktop session: its window, page, closing, exit statuses,
// start-up failures and log output.
#include "app/message_dialog.h"
#include "capture/a11y_tree.h"
#include "capture/platform/linux/desktop_test_support.h"
#include "common/json.h"
#include "store/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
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
        // A filter that cannot be read is said to be replaced by the default.
        bool told;
    };
    const Case cases[] = {
        {std::nullopt, "1", false, false, false},
        {"debug", "", true, true, false},
        {"vistrel_app_lib=debug", std::nullopt, true, true, false},
        {"vx_upload=debug", "1", false, false, false},
        {"this is not a filter", "1", false, false, true},
    };
    for (const auto& c : cases) {
        Program p({{"VX_LOG", c.filter}, {"NO_COLOR", c.no_color}});
        p.find_window();
        ASSERT_FALSE(p.window.empty()) << c.filter.value_or("-") << "\n" << p.err();
        ASSERT_TRUE(p.wait_for_page()) << c.filter.value_or("-") << "\n" << p.err();
        EXPECT_EQ(p.close_and_wait(), 0) << c.filter.value_or("-") << "\n" << p.out() << p.err();
        std::string out = p.out();
        EXPECT_EQ(out.find("window created label=main") != std::string::npos, c.debug_line) << c.filter.value_or("-");
        EXPECT_EQ(out.find("WARN vistrel_app_lib: VX_LOG is not a log filter; the default filter is used value=" +
                           c.filter.value_or("") + " default=info,vx_upload=info") != std::string::npos,
                  c.told)
            << out;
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

std::vector<vx::json> dialogs_in(const fs::path& file) {
    std::vector<vx::json> out;
    std::istringstream lines(slurp(file));
    for (std::string line; std::getline(lines, line);) {
        auto parsed = vx::parse_json(line);
        out.push_back(parsed ? *parsed : vx::json(line));
    }
    return out;
}

TEST(Program, AnUncreatableDataFolderEndsStartUpWith101) {
    if (!have_display()) GTEST_SKIP() << "needs the test desktop session";
    fs::path data = fs::temp_directory_path() / ("vx-blocked-" + std::to_string(getpid()));
    fs::create_directories(data);
    std::ofstream(data / "com.zelvane.vistrel") << "a file where the folder should be";
    Program p({{"XDG_DATA_HOME", data.string()}, {vx::app::kDialogFileVariable, (data / "dialogs").string()}});
    EXPECT_EQ(p.exit_status(), 101);
    EXPECT_EQ(p.err().rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << p.err();
    auto dialogs = dialogs_in(data / "dialogs");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].value("heading", ""), "Vistrel cannot create its data folder.");
    EXPECT_NE(dialogs[0].value("body", "").find((data / "com.zelvane.vistrel").string()), std::string::npos)
        << dialogs[0].dump();
    fs::remove_all(data);
}

// A store file of this version with a row in each of the first tables, for the faults below.
void write_store(const fs::path& path) {
    ASSERT_TRUE(vx::store::Store::open(path));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_exec(db,
                     "INSERT INTO user_profile VALUES ('u1', 'ann@example.com', 'Ann');"
                     "INSERT INTO sessions VALUES ('s1', 'File a report', NULL, 'linux', 1000, 'Submitted', 42, 0);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
}

// Another program's exclusive transaction on the file, held until this object goes.
class ForeignLock {
public:
    explicit ForeignLock(const fs::path& db) {
        auto child = vx::ChildProcess::spawn(vx::ChildOptions{"sqlite3", {db.string()}, vx::Stdio::Pipe});
        if (!child) return;
        m_child.emplace(std::move(*child));
        m_stdin = m_child->take_stdin();
        // Not checked here: a write that fails leaves the file unlocked, and `held` false.
        (void)m_stdin.write_all("BEGIN EXCLUSIVE;\nSELECT count(*) FROM sqlite_master;\n");
        // Held once a reader that will not wait is refused.
        held = vx::capture::testing::eventually([&] {
            sqlite3* probe = nullptr;
            sqlite3_open_v2(db.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr);
            const int rc = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            sqlite3_close(probe);
            return rc == SQLITE_BUSY;
        });
    }
    ~ForeignLock() {
        m_stdin.close();
        if (m_child) (void)m_child->wait();  // reaped only; how sqlite3 ended tells the test nothing
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    bool held = false;

private:
    std::optional<vx::ChildProcess> m_child;
    vx::PipeWriter m_stdin;
};

// What another user needs to run the program when it may not enter this checkout (a clone in a
// folder only its owner can enter): the program, and the sanitizers' suppression files its options
// name, as copies in a folder anyone can read. Nothing is copied that the user can already reach.
struct HandedToAnotherUser {
    fs::path dir;
    std::string program = VX_PROGRAM;
    std::map<std::string, std::optional<std::string>> env;

    explicit HandedToAnotherUser(const std::vector<std::string>& as_user) {
        dir = fs::temp_directory_path() / ("vx-for-others-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms(0755));
        auto readable = [&](const std::string& path, const char* test) {
            std::vector<std::string> args = as_user;
            for (const char* part : {"sh", "-c", "test -r \"$0\" && test \"$1\" \"$0\" && echo yes"})
                args.push_back(part);
            args.push_back(path);
            args.push_back(test);
            return tool(args) == "yes\n";
        };
        auto copy = [&](const std::string& from, const std::string& name, fs::perms perms) {
            const fs::path to = dir / name;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
            fs::permissions(to, perms);
            return to.string();
        };
        if (!readable(program, "-x")) program = copy(program, "vistrel", fs::perms(0755));
        for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            const char* value = std::getenv(variable);
            if (value == nullptr) continue;
            // name=value pairs between colons
            std::string rewritten;
            std::istringstream options(value);
            for (std::string option; std::getline(options, option, ':');) {
                const std::string key = "suppressions=";
                if (option.rfind(key, 0) == 0 && !readable(option.substr(key.size()), "-f"))
                    option = key + copy(option.substr(key.size()), std::string(variable) + ".supp", fs::perms(0644));
                rewritten += (rewritten.empty() ? "" : ":") + option;
            }
            env[variable] = rewritten;
        }
    }
    ~HandedToAnotherUser() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

bool can_make_mounts() { return tool({"sh", "-c", "unshare -m true && echo yes"}) == "yes\n"; }

// Each fault of the data folder or its database: the program ends with 101 before any window,
// tells it in a dialog that names the file or folder and the reason, and leaves the database's
// bytes as they were.
TEST(Program, AStartUpFailureIsToldInADialogAndChangesNothing) {
    if (!have_display()) GTEST_SKIP() << "needs the test desktop session";
    const bool root = geteuid() == 0;
    const bool mounts = can_make_mounts();
    struct Case {
        const char* name;
        // Makes the fault in the data home; what it returns is held while the program runs.
        std::function<std::shared_ptr<void>(const fs::path& data_home)> make;
        // The program started through these (the fault's surroundings), with the data home as "{home}".
        std::vector<std::string> prefix;
        bool needs_mounts;
        const char* stderr_line_start;
        const char* heading;
        const char* reason;
        const char* names;  // "db", "folder" or "" (neither: the folder's place is not known)
        // Changes to the program's environment beside the data home.
        std::map<std::string, std::optional<std::string>> env = {};
        // The listings of the data home before and after the program, written by the prefix where the
        // fault is a disk of its own that only the program's mount namespace sees.
        bool lists_itself = false;
    };
    auto folder_of = [](const fs::path& home) { return home / "com.zelvane.vistrel"; };
    auto with_store = [folder_of](const fs::path& home) -> std::shared_ptr<void> {
        fs::create_directories(folder_of(home));
        write_store(folder_of(home) / "vistrel.db");
        return nullptr;
    };
    const std::string ro_mount = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" && exec \"$@\"";
    const std::string ro_disk = "mount -t tmpfs -o ro tmpfs \"$0\" && exec \"$@\"";
    // A small disk of its own, the data folder made on it, then filled: "full" leaves no room for
    // data, "entries" no room for another file but the one the data folder takes.
    auto own_disk = [](const std::string& options, const std::string& fill) {
        return "mount -t tmpfs -o " + options + " tmpfs \"$0\" && " + fill +
               " && ls -A1R \"$0\" > \"$0/../before\"; \"$@\"; s=$?; ls -A1R \"$0\" > \"$0/../after\"; exit $s";
    };
    const std::string full = own_disk("size=256k", "{ head -c 1M /dev/zero > \"$0/filler\" || true; }");
    const std::string entries = own_disk(
        "nr_inodes=64", "{ i=0; while true 2>/dev/null > \"$0/f$i\"; do i=$((i+1)); done; rm \"$0/f0\"; }");
    std::vector<std::string> unprivileged;
    if (root) unprivileged = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    std::optional<HandedToAnotherUser> handed;
    if (root) handed.emplace(unprivileged);
    const Case cases[] = {
        {"random bytes in the database",
         [folder_of](const fs::path& home) -> std::shared_ptr<void> {
             fs::create_directories(folder_of(home));
             std::mt19937 random(29);
             std::string bytes(64 * 1024, '\0');
             for (char& c : bytes) c = static_cast<char>(random());
             std::ofstream(folder_of(home) / "vistrel.db", std::ios::binary) << bytes;
             return nullptr;
         },
         {},
         false,
         "Failed to setup app: error encountered during setup hook: sqlite error: file is not a database",
         "Vistrel's database cannot be read.",
         "file is not a database",
         "db"},
        {"the database's schema page overwritten",
         [folder_of](const fs::path& home) -> std::shared_ptr<void> {
             fs::create_directories(folder_of(home));
             const fs::path db = folder_of(home) / "vistrel.db";
             write_store(db);
             std::string bytes = slurp(db);
             std::fill_n(bytes.begin() + 100, 40, '\xee');
             std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes;
             return nullptr;
         },
         {},
         false,
         "Failed to setup app: error encountered during setup hook: sqlite error: database disk image is malformed",
         "Vistrel's database is damaged.",
         "database disk image is malformed",
         "db"},
        {"the database locked by another program",
         [folder_of, with_store](const fs::path& home) -> std::shared_ptr<void> {
             with_store(home);
             auto lock = std::make_shared<ForeignLock>(folder_of(home) / "vistrel.db");
             EXPECT_TRUE(lock->held);
             return lock;
         },
         {},
         false,
         "Failed to setup app: error encountered during setup hook: sqlite error: database is locked",
         "Vistrel's database is locked by another program.",
         "stayed locked by another program for 5 seconds",
         "db"},
        {"a read-only disk where the data folder is to be made",
         [](const fs::path&) -> std::shared_ptr<void> { return nullptr; },
         {"unshare", "-m", "sh", "-c", ro_disk, "{home}"},
         true,
         "Failed to setup app: error encountered during setup hook: Read-only file system",
         "Vistrel cannot create its data folder.",
         "Read-only file system",
         "folder"},
        {"the data folder on a read-only disk",
         with_store,
         {"unshare", "-m", "sh", "-c", ro_mount, "{home}"},
         true,
         "cannot lock the data folder: cannot open ",
         "Vistrel cannot use its data folder.",
         "Read-only file system",
         "folder"},
        {"a data folder the user cannot write",
         [folder_of, with_store, root](const fs::path& home) -> std::shared_ptr<void> {
             with_store(home);
             if (!root) fs::permissions(folder_of(home), fs::perms::owner_read | fs::perms::owner_exec);
             return nullptr;
         },
         unprivileged, false, "cannot lock the data folder: cannot open ", "Vistrel cannot use its data folder.",
         "Permission denied", "folder"},
        {"a database the user cannot write",
         [folder_of, with_store, root](const fs::path& home) -> std::shared_ptr<void> {
             with_store(home);
             // The folder stays writable, so only the file itself is refused.
             fs::permissions(folder_of(home), fs::perms::all);
             if (!root) fs::permissions(folder_of(home) / "vistrel.db", fs::perms::owner_read | fs::perms::group_read);
             return nullptr;
         },
         unprivileged, false,
         "Failed to setup app: error encountered during setup hook: sqlite error: attempt to write a readonly "
         "database",
         "Vistrel cannot open its database.", "attempt to write a readonly database", "db"},
        {"a folder where the database should be",
         [folder_of](const fs::path& home) -> std::shared_ptr<void> {
             fs::create_directories(folder_of(home) / "vistrel.db");
             return nullptr;
         },
         {},
         false,
         "Failed to setup app: error encountered during setup hook: the database ",
         "Vistrel cannot open its database.",
         "is a folder",
         "db"},
        {"a HOME that is not a full path",
         [](const fs::path&) -> std::shared_ptr<void> { return nullptr; },
         {},
         false,
         "Failed to setup app: error encountered during setup hook: unknown path",
         "Vistrel cannot find its data folder.",
         "\u201chome/someone\u201d, which is not a full path",
         "",
         {{"XDG_DATA_HOME", std::nullopt}, {"HOME", "home/someone"}}},
        {"no room on the disk",
         [](const fs::path&) -> std::shared_ptr<void> { return nullptr; },
         {"unshare", "-m", "sh", "-c", full, "{home}"},
         true,
         "Failed to setup app: error encountered during setup hook: sqlite error: database or disk is full",
         "The disk that holds Vistrel's database is full.",
         "Free some space",
         "db",
         {},
         true},
        {"no room for another file on the disk",
         [](const fs::path&) -> std::shared_ptr<void> { return nullptr; },
         {"unshare", "-m", "sh", "-c", entries, "{home}"},
         true,
         "cannot lock the data folder: cannot open ",
         "Vistrel cannot use its data folder.",
         "room for more data but none for another file",
         "folder",
         {},
         true},
        {"a data home the user cannot write",
         [root](const fs::path& home) -> std::shared_ptr<void> {
             if (!root) fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec);
             return nullptr;
         },
         unprivileged, false, "Failed to setup app: error encountered during setup hook: Permission denied",
         "Vistrel cannot create its data folder.", "Permission denied", "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_mounts && !mounts) {
            std::cerr << "skipped (no mount namespace here): " << c.name << "\n";
            continue;
        }
        const fs::path dir = fs::temp_directory_path() / ("vx-startup-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        const fs::path home = dir / "home";
        const fs::path dialogs = dir / "dialogs";
        std::ofstream{dialogs};
        // Written by the program even when it runs as another user.
        fs::permissions(dialogs,
                        fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
        fs::permissions(dir, fs::perms::all);
        {
            std::shared_ptr<void> held = c.make(home);
            const fs::path db = home / "com.zelvane.vistrel" / "vistrel.db";
            const std::string before = fs::is_regular_file(db) ? slurp(db) : std::string();
            const std::string listed_before = tool({"ls", "-A1R", home.string()});
            std::vector<std::string> args;
            for (const auto& a : c.prefix) args.push_back(a == "{home}" ? home.string() : a);
            const bool as_another_user = handed && !c.prefix.empty() && c.prefix == unprivileged;
            args.push_back(as_another_user ? handed->program : std::string(VX_PROGRAM));
            std::map<std::string, std::optional<std::string>> env = {{"XDG_DATA_HOME", home.string()},
                                                                     {vx::app::kDialogFileVariable, dialogs.string()},
                                                                     {"VX_LOG", "debug"},
                                                                     {"NO_COLOR", "1"}};
            for (const auto& [name, value] : c.env) env[name] = value;
            if (as_another_user)
                for (const auto& [name, value] : handed->env) env[name] = value;
            const pid_t pid = spawn(args, environment(env), dir / "out", dir / "err");
            ASSERT_GT(pid, 0);
            const int status = wait_exit(pid);
            if (status == kStillRunning) kill_and_reap(pid);
            const std::string err = slurp(dir / "err");
            EXPECT_EQ(status, 101) << err;
            // A program run as another user may hear first from libraries that miss its session.
            EXPECT_NE(err.find(c.stderr_line_start), std::string::npos) << err;
            EXPECT_EQ(slurp(dir / "out").find("window created"), std::string::npos) << "a window was made first";
            auto shown = dialogs_in(dialogs);
            ASSERT_EQ(shown.size(), 1u) << slurp(dialogs);
            const vx::json& d = shown[0];
            EXPECT_EQ(d.value("title", ""), "Vistrel");
            EXPECT_EQ(d.value("heading", ""), c.heading);
            const std::string body = d.value("body", "");
            EXPECT_NE(body.find(c.reason), std::string::npos) << body;
            if (*c.names != '\0') {
                const fs::path named = std::string(c.names) == "db" ? db : home / "com.zelvane.vistrel";
                EXPECT_NE(body.find("\u201c" + named.string() + "\u201d"), std::string::npos) << body;
            }
            EXPECT_TRUE(body.find("left as it is") != std::string::npos ||
                        body.find("Nothing on the disk was changed") != std::string::npos)
                << body;
            if (!before.empty()) {
                EXPECT_EQ(slurp(db), before) << "the database's bytes changed";
            }
            // What it says is so: whatever the start made on the way, it removed again.
            if (c.lists_itself) {
                EXPECT_FALSE(slurp(dir / "before").empty());
                EXPECT_EQ(slurp(dir / "after"), slurp(dir / "before"));
            } else {
                EXPECT_EQ(tool({"ls", "-A1R", home.string()}), listed_before);
            }
        }
        fs::permissions(home, fs::perms::all);
        if (fs::exists(home / "com.zelvane.vistrel")) fs::permissions(home / "com.zelvane.vistrel", fs::perms::all);
        fs::remove_all(dir);
    }
}

// The dialog itself, as a user meets it: a window of the program's, titled "Vistrel", whose text
// (read through the accessibility bus, as a screen reader would) names the database and the
// reason; closing it ends the program with 101.
TEST(Program, TheStartUpDialogIsShownAndClosedLikeAnyWindow) {
    if (!have_display()) GTEST_SKIP() << "needs the test desktop session";
    vx::capture::testing::DesktopLock desktop;
    fs::path data = fs::temp_directory_path() / ("vx-dialog-" + std::to_string(getpid()));
    fs::create_directories(data / "com.zelvane.vistrel");
    const fs::path db = data / "com.zelvane.vistrel" / "vistrel.db";
    std::ofstream(db, std::ios::binary) << std::string(4096, '\x5a');
    const std::string before = slurp(db);
    Program p({{"XDG_DATA_HOME", data.string()}, {vx::app::kDialogFileVariable, std::nullopt}});
    ASSERT_GT(p.pid, 0);
    p.find_window();
    ASSERT_FALSE(p.window.empty()) << "no dialog was shown: " << p.err();
    EXPECT_EQ(tool({"xdotool", "getwindowname", p.window}), "Vistrel\n");
    tool({"xdotool", "windowactivate", "--sync", p.window});

    std::string text;
    const bool read = vx::capture::testing::eventually([&] {
        auto tree = vx::capture::open_platform_a11y_tree();
        if (!tree) return false;
        auto window = tree->foreground_window();
        if (!window) return false;
        text.clear();
        // Depth first through the dialog's elements, every name and value kept.
        std::vector<std::unique_ptr<vx::capture::A11yNode>> stack;
        stack.push_back(std::move(window));
        while (!stack.empty()) {
            auto node = std::move(stack.back());
            stack.pop_back();
            auto info = node->info();
            if (info.name) text += *info.name + "\n";
            for (auto child = node->first_child(); child;) {
                auto next = child->next_sibling();
                stack.push_back(std::move(child));
                child = std::move(next);
            }
        }
        return text.find("file is not a database") != std::string::npos;
    });
    EXPECT_TRUE(read) << "read: " << text;
    EXPECT_NE(text.find("Vistrel's database cannot be read."), std::string::npos) << text;
    EXPECT_NE(text.find("\u201c" + db.string() + "\u201d"), std::string::npos) << text;
    EXPECT_NE(text.find("left as it is"), std::string::npos) << text;

    EXPECT_TRUE(send_close_request(std::stoul(p.window)));
    EXPECT_EQ(p.exit_status(), 101) << p.err();
    EXPECT_EQ(p.err(),
              "Failed to setup app: error encountered during setup hook: sqlite error: file is not a "
              "database\n");
    EXPECT_EQ(slurp(db), before);
    fs::remove_all(data);
}

// A log-out or `kill` while the start-up dialog waits for the user ends the program as pressing
// OK does: the dialog closes and the program ends with 101. The accessibility switch stays as it
// was all along: a program that cannot start has no recording to expose other windows for.
TEST(Program, ATerminationSignalDuringTheStartUpDialogPutsTheSwitchBack) {
    if (!have_display()) GTEST_SKIP() << "needs the test desktop session";
    vx::capture::testing::DesktopLock desktop;
    using vx::capture::testing::a11y_status;
    using vx::capture::testing::set_a11y_status;
    ASSERT_TRUE(set_a11y_status("ScreenReaderEnabled", false));
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(set_a11y_status("IsEnabled", false));
        fs::path data = fs::temp_directory_path() / ("vx-dialog-signal-" + std::to_string(getpid()));
        fs::create_directories(data / "com.zelvane.vistrel");
        std::ofstream(data / "com.zelvane.vistrel" / "vistrel.db", std::ios::binary) << std::string(4096, '\x5a');
        {
            Program p({{"XDG_DATA_HOME", data.string()}, {vx::app::kDialogFileVariable, std::nullopt}});
            ASSERT_GT(p.pid, 0);
            p.find_window();
            ASSERT_FALSE(p.window.empty()) << "no dialog was shown: " << p.err();
            EXPECT_EQ(a11y_status("IsEnabled"), std::optional<bool>(false))
                << "the switch was turned on for the dialog";
            ASSERT_EQ(kill(p.pid, signal), 0);
            EXPECT_EQ(p.exit_status(), 101) << p.err();
        }
        EXPECT_EQ(a11y_status("IsEnabled"), std::optional<bool>(false));
        fs::remove_all(data);
    }
}

}  // namespace
