// What keeps one user's data one user's, with the real program on the test desktop and the real
// peers (the issuer, the backend stub, the Ceph gateway) on 127.0.0.1:
// - a second copy of the program on the data folder of a first one that is uploading tells the
//   user and ends, and the first copy's upload goes on as if nothing had happened;
// - a program killed between storing a second user's tokens and saving that user's profile starts
//   again showing nobody, and sends neither user's tokens with the other's profile.
// scripts/test.d/70-e2e.sh starts the peers and exports VX_PEER_BACKEND_URL and VX_PEER_ISSUER;
// without them every test here is skipped.
#include "common/env.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/time.h"
#include "e2e/backend_control.h"
#include "e2e/e2e_support.h"
#include "e2e/host_process.h"
#include "store/store.h"
#include "upload/plan.h"
#include "upload/testing/test_support.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::ordered_json;
using vx::e2e::c_argv;
using vx::e2e::read_file;
using vx::e2e::run_capture;
using vx::e2e::sha256_hex;
using vx::e2e::wait_until;
namespace up = vx::upload::testing;

constexpr std::size_t kMiB8 = 8u << 20;

// The real program, its standard output and error in `log`; killed and reaped when dropped.
class Program {
public:
    Program(const fs::path& log, const std::map<std::string, std::optional<std::string>>& env) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> envs = vx::e2e::environment_with(env);
        auto envp = c_argv(envs);
        std::vector<std::string> argv = {VX_PROGRAM};
        auto args = c_argv(argv);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    // The exit status once it has ended by itself, or nothing after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        std::optional<int> status;
        wait_until(
            [&] {
                int raw = 0;
                if (::waitpid(m_pid, &raw, WNOHANG) != m_pid) return false;
                m_pid = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return true;
            },
            limit, 20ms);
        return status;
    }

private:
    pid_t m_pid = -1;
};

// The visible windows of a process, as the window manager's clients put their process id on them.
std::vector<std::string> windows_of(pid_t pid) {
    std::istringstream ids(run_capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    std::vector<std::string> out;
    for (std::string id; ids >> id;) out.push_back(id);
    return out;
}

std::string active_window() {
    std::string id = run_capture({"xdotool", "getactivewindow"});
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = vx::env_var("VX_PEER_BACKEND_URL");
        auto issuer = vx::env_var("VX_PEER_ISSUER");
        if (!backend || !issuer || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs the peers and the test desktop (scripts/test.d/70-e2e.sh)";
        m_backend = *backend;
        m_issuer = *issuer;
        char pattern[] = "/tmp/vx-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The "browser": GIO opens http(s) URLs with the curl stand-in of the sign-in tests.
        fs::create_directories(m_dir / "data/applications");
        fs::create_directories(m_dir / "config");
        fs::create_directories(app_dir());
        std::ofstream(m_dir / "data/applications/vx-e2e-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=E2E browser\nExec=" << VX_FAKE_BROWSER
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(m_dir / "config/mimeapps.list") << "[Default Applications]\n"
                                                         "x-scheme-handler/http=vx-e2e-browser.desktop\n"
                                                         "x-scheme-handler/https=vx-e2e-browser.desktop\n";
        clear_keyring();
        control("/_test/reset");
    }
    void TearDown() override {
        clear_keyring();
        if (!m_dir.empty() && !HasFailure())
            fs::remove_all(m_dir);
        else if (!m_dir.empty())
            std::cerr << "kept for inspection: " << m_dir << "\n";
    }

    static void clear_keyring() {
        run_capture({"secret-tool", "clear", "service", "com.zelvane.vistrel", "account", "zelvane-session"});
    }
    static std::optional<vx::json> stored_set() {
        return vx::parse_json(
            run_capture({"secret-tool", "lookup", "service", "com.zelvane.vistrel", "account", "zelvane-session"}));
    }
    static void store_set(const std::string& json) {
        // secret-tool reads the secret from its standard input. The item carries the program's
        // schema name, as the program's own items do, so that the program's next store replaces
        // it: an item without it would stay beside the program's, and a lookup could read either.
        const fs::path input = fs::temp_directory_path() / ("vx-instance-secret-" + std::to_string(::getpid()));
        std::ofstream(input) << json;
        const std::string command =
            "secret-tool store --label=Vistrel xdg:schema com.zelvane.vistrel.TokenSet service com.zelvane.vistrel "
            "account zelvane-session < '" +
            input.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        fs::remove(input);
    }

    std::map<std::string, std::optional<std::string>> env() const {
        return {
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"VX_BACKEND_URL", m_backend},
            {"VX_ZELVANE_ISSUER", m_issuer},
            {"VX_BACKEND_TOKEN", std::nullopt},
            // What the stand-in browser got at the end of the sign-in's redirects, for a sign-in
            // that stored nothing.
            {"VX_FAKE_BROWSER_LOG", (m_dir / "browser.log").string()},
        };
    }

    vx::json control(const std::string& path, const vx::json& body = vx::json::object()) {
        return vx::e2e::backend_control(*m_client, m_backend, path, body);
    }
    std::vector<vx::json> api_requests(const std::string& path) {
        std::vector<vx::json> out;
        for (auto& r : control("/_test/requests"))
            if (r["path"] == path) out.push_back(r);
        return out;
    }

    fs::path app_dir() const { return m_dir / "data/com.zelvane.vistrel"; }
    fs::path db() const { return app_dir() / "vistrel.db"; }

    // A submitted session with one file queued, as a submit leaves it; the job's id.
    std::int64_t queue_file(const std::string& session, const std::string& user, const std::string& name,
                            const std::string& bytes) {
        auto store = up::open_store(db());
        vx::store::SessionRow row;
        row.id = session;
        row.task_instruction = "queued";
        row.os = vx::store::Os::Linux;
        row.created_at_ms = vx::unix_now_ms();
        row.state = "Submitted";
        row.duration_ms = 1000;
        EXPECT_TRUE(store.upsert_session(row));
        up::write_file(app_dir() / "sessions" / session / name, bytes);
        auto job = vx::upload::plan_upload_file(app_dir() / "sessions" / session, session, user, name);
        EXPECT_TRUE(job);
        return store.enqueue_upload_job(*job, vx::unix_now_ms()).value();
    }

    // How many times the gateway took each part of `key`, from its own request log.
    std::map<int, int> part_puts(const std::string& key) {
        const char* conf = std::getenv("RGW_CONF");
        std::map<int, int> puts;
        if (conf == nullptr) return puts;
        std::istringstream log(read_file(fs::path(conf).parent_path() / "log/client.rgw.a.log"));
        const std::string request = "\"PUT /vistrel-uploads/" + key + "?";
        for (std::string line; std::getline(log, line);) {
            auto at = line.find(request);
            if (at == std::string::npos) continue;
            auto number = line.find("partNumber=", at);
            if (number == std::string::npos || number > line.find(' ', at + request.size())) continue;
            ++puts[std::atoi(line.c_str() + number + 11)];
        }
        return puts;
    }

    std::string m_backend, m_issuer;
    fs::path m_dir;
    std::shared_ptr<vx::http::HttpClient> m_client = vx::http::HttpClient::create().value();
};

TEST_F(Instance, ASecondCopyOnTheDataFolderSaysSoAndLeavesTheFirstCopysUploadAlone) {
    // A session of its own in every run: the gateway's request log is shared by every test.
    const std::string session = fmt::format("0b7f2c9e-4d1a-4c3b-9e8f-{:012x}", vx::unix_now_ms() & 0xffffffffffff);
    // A recording of nobody's account: its upload goes without a sign-in.
    const std::string key = "sessions/dev-user/" + session + "/video.mp4";
    const std::string bytes = up::pattern_bytes(5 * kMiB8 + 1000, 23);
    const std::int64_t job = queue_file(session, "dev-user", "video.mp4", bytes);
    // Part URLs go through a gate that lets two parts and half of the third through, then holds
    // the rest back until it is told to let go.
    control("/_test/config", {{"via_gate", true}, {"gate_budget", 2 * kMiB8 + kMiB8 / 2}});

    Program first(m_dir / "first.log", env());
    ASSERT_TRUE(wait_until([&] { return up::read_job(db(), job).parts == 2; }, 120s, 20ms))
        << "the first copy did not start the upload; see " << m_dir / "first.log";
    std::vector<std::string> first_windows;
    ASSERT_TRUE(wait_until([&] { return !(first_windows = windows_of(first.pid())).empty(); }, 60s));
    // The user has put the first copy's window away.
    run_capture({"timeout", "10", "xdotool", "windowminimize", "--sync", first_windows.front()});

    Program second(m_dir / "second.log", env());
    std::vector<std::string> dialog;
    ASSERT_TRUE(wait_until([&] { return !(dialog = windows_of(second.pid())).empty(); }, 60s))
        << "the second copy showed no message; see " << m_dir / "second.log";
    const std::string title = run_capture({"xdotool", "getwindowname", dialog.front()});
    EXPECT_EQ(title, "Vistrel\n");
    EXPECT_NE(read_file(m_dir / "second.log")
                  .find("Vistrel is already running (process " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << read_file(m_dir / "second.log");
    // The message waits for the user.
    EXPECT_FALSE(second.wait_exit(1s));
    // The user presses Return on it; a key that comes while the new dialog is not yet taking
    // input is pressed again.
    std::optional<int> second_status;
    for (int i = 0; i < 30 && !second_status; ++i) {
        run_capture({"timeout", "10", "xdotool", "windowactivate", "--sync", dialog.front()});
        run_capture({"xdotool", "key", "--clearmodifiers", "Return"});
        second_status = second.wait_exit(1s);
    }
    EXPECT_EQ(second_status, 1);

    // The first copy's window is back in front, and its job was not touched.
    EXPECT_TRUE(wait_until([&] { return active_window() == first_windows.front(); }, 30s))
        << "active " << active_window() << ", first copy's " << first_windows.front();
    auto held = up::read_job(db(), job);
    EXPECT_EQ(held.status, "uploading");
    EXPECT_EQ(held.attempts, 0);
    EXPECT_EQ(held.parts, 2);
    const std::string second_log = read_file(m_dir / "second.log");
    EXPECT_EQ(second_log.find("upload"), std::string::npos) << second_log;

    control("/_test/config", {{"via_gate", true}});
    ASSERT_TRUE(wait_until([&] { return up::read_job(db(), job).status == "done"; }, 120s))
        << up::read_job(db(), job).last_error.value_or("") << "; see " << m_dir / "first.log";
    EXPECT_EQ(up::read_job(db(), job).attempts, 0);
    EXPECT_EQ(api_requests("/v1/uploads").size(), 1u);
    EXPECT_EQ(api_requests("/v1/uploads/complete").size(), 1u);
    EXPECT_EQ(control("/_test/object?key=" + key).value("sha256", ""), sha256_hex(bytes));
    const std::map<int, int> once = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}};
    EXPECT_TRUE(wait_until([&] { return part_puts(key) == once; }, 30s)) << [&] {
        std::string text;
        for (auto [part, n] : part_puts(key)) text += std::to_string(part) + ":" + std::to_string(n) + " ";
        return text;
    }();
}

TEST_F(Instance, AKillBetweenASecondUsersTokensAndProfileStartsSignedOut) {
    // User X signed in earlier: their profile and their tokens.
    {
        auto store = up::open_store(db());
        ASSERT_TRUE(store.save_user_profile({"user-earlier", "earlier@example.test", std::nullopt}));
    }
    store_set(R"({"access_token":"earlier-access","expires_in":0,"obtained_at_unix":1,"sub":"user-earlier"})");
    const ordered_json earlier = {{"id", "user-earlier"}, {"email", "earlier@example.test"}};

    auto host = std::make_unique<vx::e2e::HostProcess>(VX_E2E_HOST, m_dir / "program.log", env());
    ASSERT_TRUE(host->ready()) << "see " << m_dir / "program.log";
    auto status = host->call("auth_status");
    ASSERT_TRUE(status && status->first);
    EXPECT_EQ(status->second, earlier);

    // User Y (the issuer's user) signs in. The database is held by another connection, so the
    // profile's save waits; the program is killed once Y's tokens are stored.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    (void)host->call("login", ordered_json::object(), 0ms);
    const bool stored = wait_until(
        [&] {
            auto set = stored_set();
            return set && set->value("access_token", "") != "earlier-access";
        },
        60s, 20ms);
    host.reset();  // SIGKILL
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(stored) << "the sign-in stored no tokens; see " << m_dir / "program.log"
                        << " and " << m_dir / "browser.log";
    EXPECT_EQ(stored_set()->value("sub", ""), "user-123");
    {
        auto store = up::open_store(db());
        EXPECT_EQ(store.get_user_profile().value()->id, "user-earlier") << "the kill came after the profile's save";
    }

    // A file of X's queued before the crash goes out after the restart.
    const std::string session = "6a1e9d3c-2b4f-4e5a-8c7d-9f0e1d2c3b4a";
    queue_file(session, "user-earlier", "events.jsonl", "{\"t_ms\":1}\n");
    control("/_test/reset");

    host = std::make_unique<vx::e2e::HostProcess>(VX_E2E_HOST, m_dir / "program.log", env());
    ASSERT_TRUE(host->ready());
    status = host->call("auth_status");
    ASSERT_TRUE(status && status->first);
    EXPECT_EQ(status->second, nullptr) << "shown as someone whose tokens are not the ones held";
    EXPECT_FALSE(stored_set()) << "Y's tokens stay stored beside X's profile";
    EXPECT_NE(read_file(m_dir / "program.log").find("stored sign-in is not the stored profile's user; signed out"),
              std::string::npos);
    // Nobody is shown, and nothing is sent: X's file waits for X's sign-in, with no token at all
    // until then.
    ASSERT_TRUE(wait_until(
        [&] {
            return read_file(m_dir / "program.log").find("uploads wait until the user signs in again") !=
                   std::string::npos;
        },
        60s));
    EXPECT_TRUE(control("/_test/requests").empty()) << control("/_test/requests").dump();
    (void)host->call("close_window", ordered_json::object(), 10s);
    EXPECT_EQ(host->wait_exit(15s), 0);
}

}  // namespace
