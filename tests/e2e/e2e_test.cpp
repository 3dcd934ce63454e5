// End to end: the program (tests/e2e/e2e_host.cpp) in a real WebKitGTK window on the test desktop,
// every command sent through the harness page and the real bridge, against the real peers on
// 127.0.0.1: the issuer (sign-in through GIO's URL launcher and a curl "browser"), the backend
// stub and the Ceph gateway behind it. scripts/test.d/70-e2e.sh starts the peers and exports
// VX_PEER_BACKEND_URL and VX_PEER_ISSUER; without them every test here is skipped.
#include "common/env.h"
#include "common/http_client.h"
#include "e2e/e2e_support.h"
#include "e2e/host_process.h"
#include "capture/platform/linux/small_volume.h"
#include "common/json.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
using vx::e2e::wait_for_video;
using vx::e2e::wait_until;

void sql(const fs::path& db, const std::string& text) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    sqlite3_busy_timeout(handle, 5000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, text.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(handle);
}

std::string sql_text(const fs::path& db, const std::string& text) {
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    sqlite3_busy_timeout(handle, 5000);
    std::string out;
    sqlite3_exec(
        handle, text.c_str(),
        [](void* into, int, char** values, char**) {
            *static_cast<std::string*>(into) += values[0] != nullptr ? values[0] : "NULL";
            return 0;
        },
        &out, nullptr);
    sqlite3_close(handle);
    return out;
}

// The program under test, with gtest checks around each call.
class Host {
public:
    Host(const fs::path& log, const std::map<std::string, std::optional<std::string>>& env)
        : m_process(VX_E2E_HOST, log, env) {
        EXPECT_TRUE(m_process.ready()) << "the harness page did not come up; see " << log;
    }
    pid_t pid() const { return m_process.pid(); }
    std::pair<bool, ordered_json> call(const std::string& cmd, ordered_json args = ordered_json::object(),
                                       std::chrono::milliseconds limit = 60s) {
        auto answer = m_process.call(cmd, std::move(args), limit);
        if (!answer) {
            ADD_FAILURE() << cmd << ": no answer";
            return {false, nullptr};
        }
        return *answer;
    }
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object(),
                    std::chrono::milliseconds limit = 60s) {
        auto [good, value] = call(cmd, std::move(args), limit);
        EXPECT_TRUE(good) << cmd << ": " << vx::dump(value);
        return value;
    }
    // For a call the program may die in: nothing when no answer came.
    std::optional<std::pair<bool, ordered_json>> try_call(const std::string& cmd,
                                                          ordered_json args = ordered_json::object(),
                                                          std::chrono::milliseconds limit = 60s) {
        return m_process.call(cmd, std::move(args), limit);
    }
    std::optional<int> wait_exit(std::chrono::milliseconds limit) { return m_process.wait_exit(limit); }
    // The answer may be lost with the page once the window is gone.
    void close_window() { (void)m_process.call("close_window", ordered_json::object(), 10s); }

private:
    vx::e2e::HostProcess m_process;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = vx::env_var("VX_PEER_BACKEND_URL");
        auto issuer = vx::env_var("VX_PEER_ISSUER");
        if (!backend || !issuer)
            GTEST_SKIP() << "VX_PEER_BACKEND_URL / VX_PEER_ISSUER not set: the peers are not running";
        m_backend = *backend;
        m_issuer = *issuer;
        char pattern[] = "/tmp/vx-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The "browser": GIO opens http(s) URLs with the curl stand-in of the sign-in tests.
        fs::create_directories(m_dir / "data/applications");
        fs::create_directories(m_dir / "config");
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
        if (!m_dir.empty() && !HasFailure())
            fs::remove_all(m_dir);
        else if (!m_dir.empty())
            std::cerr << "kept for inspection: " << m_dir << "\n";
    }

    static void clear_keyring() {
        run_capture({"secret-tool", "clear", "service", "com.zelvane.vistrel", "account", "zelvane-session"});
    }
    static std::string stored_access_token() {
        auto set = vx::parse_json(
            run_capture({"secret-tool", "lookup", "service", "com.zelvane.vistrel", "account", "zelvane-session"}));
        return set ? set->value("access_token", "") : "";
    }

    std::unique_ptr<Host> start(std::map<std::string, std::optional<std::string>> extra = {}) {
        std::map<std::string, std::optional<std::string>> env = {
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"VX_BACKEND_URL", m_backend},
            {"VX_ZELVANE_ISSUER", m_issuer},
            {"VX_BACKEND_TOKEN", std::nullopt},
        };
        for (auto& [k, v] : extra) env[k] = v;
        return std::make_unique<Host>(m_dir / "program.log", env);
    }

    vx::json control(const std::string& path, const vx::json& body = vx::json::object()) {
        vx::http::HttpRequest request;
        request.url = m_backend + path;
        std::string text = body.dump();
        request.body = text;
        auto answer = m_client->send(request);
        EXPECT_TRUE(answer) << path;
        if (!answer) return {};
        return vx::parse_json(answer->body).value_or(vx::json());
    }

    // The account the test issuer signs the next sign-ins in as.
    void issuer_account(const std::string& sub) {
        vx::http::HttpRequest request;
        request.url = m_issuer + "/_test/account";
        request.headers.push_back({"Content-Type", "application/json"});
        const std::string text = vx::json{{"sub", sub}}.dump();
        request.body = text;
        auto answer = m_client->send(request);
        ASSERT_TRUE(answer && answer->status == 200) << sub;
    }

    fs::path app_dir() const { return m_dir / "data/com.zelvane.vistrel"; }
    fs::path db() const { return app_dir() / "vistrel.db"; }
    fs::path session_dir(const std::string& id) const { return app_dir() / "sessions" / id; }

    // Moves the pointer and types for about three seconds, as a person working would.
    static void inject_input() {
        auto end = std::chrono::steady_clock::now() + 3s;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            run_capture(
                {"xdotool", "mousemove", std::to_string(300 + (i * 37) % 900), std::to_string(200 + (i * 53) % 600)});
            run_capture({"xdotool", "key", i % 2 ? "a" : "b"});
            std::this_thread::sleep_for(100ms);
        }
        run_capture({"xdotool", "click", "1"});
    }

    // The session's non-empty files and their hashes, read before anything is uploaded.
    std::map<std::string, std::string> hashed_files(const std::string& id) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(session_dir(id)))
            if (e.is_regular_file() && e.file_size() > 0)
                out[e.path().filename().string()] = sha256_hex(read_file(e.path()));
        return out;
    }

    bool uploaded(Host& host, const std::string& id) {
        for (const auto& s : host.ok("list_sessions"))
            if (s["id"] == id) return s["uploaded"].get<bool>();
        return false;
    }

    // Every uploaded object is the local file byte for byte; locally only metadata.json is left
    // of what was queued.
    void expect_uploaded(const std::string& user, const std::string& id,
                         const std::map<std::string, std::string>& files) {
        for (const auto& [name, sha] : files) {
            if (name == "html.jsonl") continue;
            auto object = control("/_test/object?key=sessions/" + user + "/" + id + "/" + name);
            EXPECT_EQ(object.value("sha256", ""), sha) << name;
            EXPECT_EQ(fs::exists(session_dir(id) / name), name == "metadata.json") << name;
        }
    }

    std::vector<std::string> authorizations(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& r : control("/_test/requests"))
            if (r.value("body", "").find(id) != std::string::npos)
                out.push_back(r["authorization"].is_string() ? r["authorization"].get<std::string>() : "none");
        return out;
    }

    std::pair<int, int> window_size(pid_t pid) {
        std::istringstream ids(run_capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
        std::string wid;
        ids >> wid;
        std::istringstream geometry(run_capture({"xdotool", "getwindowgeometry", "--shell", wid}));
        int w = -1, h = -1;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("WIDTH=", 0) == 0) w = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0) h = std::stoi(line.substr(7));
        }
        return {w, h};
    }

    std::string m_backend, m_issuer;
    fs::path m_dir;
    std::shared_ptr<vx::http::HttpClient> m_client = vx::http::HttpClient::create().value();
};

// The video's duration in milliseconds as ffprobe reads it, or a negative value when it cannot.
long long probed_video_ms(const fs::path& video) {
    const std::string out = run_capture({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1", video.string()});
    char* end = nullptr;
    const double seconds = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : static_cast<long long>(seconds * 1000);
}

// Whether any process still has `marker` in its command line (the encoder of a session's video).
bool process_with(const std::string& marker) {
    for (const auto& p : fs::directory_iterator("/proc")) {
        if (p.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(p.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
        if (read_file(p.path() / "cmdline").find(marker) != std::string::npos) return true;
    }
    return false;
}

std::size_t count_lines_with(const std::string& text, const std::string& a, const std::string& b) {
    std::size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
    return n;
}

const ordered_json kIssuerUser = {{"id", "user-123"}, {"email", "ada@example.test"}, {"name", "Ada Lovelace"}};

TEST_F(EndToEnd, SignInRecordUploadRetryAndRestart) {
    auto host = start();
    EXPECT_EQ(host->ok("auth_status"), nullptr);
    EXPECT_EQ(host->ok("login", ordered_json::object(), 120s), kIssuerUser);
    EXPECT_EQ(host->ok("auth_status"), kIssuerUser);
    const std::string token = stored_access_token();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(host->ok("set_theme", {{"theme", "dark"}}), nullptr);

    // Every part URL signed wrong: the files stay local until the jobs give up.
    control("/_test/config", {{"stale_always", true}});
    const std::string id = host->ok("start_recording", {{"name", "e2e task"}}, 30s).get<std::string>();
    EXPECT_EQ(host->ok("recording_state"), "recording");
    inject_input();
    EXPECT_TRUE(wait_for_video(session_dir(id)));
    EXPECT_EQ(host->ok("stop_recording", ordered_json::object(), 30s), nullptr);
    EXPECT_EQ(host->ok("recording_state"), "idle");
    auto files = hashed_files(id);
    for (const char* f : {"video.mp4", "events.jsonl", "metadata.json", "video_sync.jsonl"})
        EXPECT_TRUE(files.count(f)) << f;
    EXPECT_NE(read_file(session_dir(id) / "events.jsonl").find("\"key_down\""), std::string::npos);

    // Ten failed attempts take minutes of back-off; start the jobs at the last one.
    ASSERT_TRUE(wait_until(
        [&] {
            sql(db(), "UPDATE upload_jobs SET attempts = 9 WHERE status = 'pending' AND attempts < 9");
            auto status = host->ok("upload_status");
            return status["files_pending"] == 0 && status["files_failed"].get<int>() > 0;
        },
        90s, 500ms));
    const int failed = host->ok("upload_status")["files_failed"].get<int>();
    EXPECT_EQ(host->ok("list_sessions")[0]["upload_failed"], true);
    for (const auto& [name, sha] : files) EXPECT_TRUE(fs::exists(session_dir(id) / name)) << name;

    control("/_test/config", vx::json::object());
    EXPECT_EQ(host->ok("retry_failed_uploads", {{"sessionId", id}}), failed);
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, id); }, 60s));
    expect_uploaded("user-123", id, files);
    auto list = host->ok("list_sessions");
    EXPECT_EQ(list[0]["state"], "Submitted");
    EXPECT_EQ(list[0]["upload_failed"], false);
    for (const auto& auth : authorizations(id)) EXPECT_EQ(auth, "Bearer " + token);

    EXPECT_EQ(window_size(host->pid()), std::make_pair(400, 676));
    EXPECT_EQ(host->ok("resize_window", {{"width", 360}, {"height", 228}}), nullptr);
    EXPECT_TRUE(wait_until([&] { return window_size(host->pid()) == std::make_pair(360, 228); }, 30s, 50ms))
        << window_size(host->pid()).first << "x" << window_size(host->pid()).second;
    host->close_window();
    EXPECT_EQ(host->wait_exit(10s), 0);

    // A restart: signed in from the stored set and profile, the theme kept.
    host = start();
    EXPECT_EQ(host->ok("auth_status"), kIssuerUser);
    EXPECT_EQ(host->ok("get_theme"), "dark");
    EXPECT_EQ(host->ok("logout"), nullptr);
    EXPECT_EQ(host->ok("auth_status"), nullptr);
    EXPECT_EQ(stored_access_token(), "");
    host->close_window();
    EXPECT_EQ(host->wait_exit(10s), 0);
}

const ordered_json kSecondIssuerUser = {{"id", "user-456"}, {"email", "grace@example.test"}, {"name", "Grace Hopper"}};

// Two users on one machine: each recording reaches only the account of the user who recorded it,
// with that user's own sign-in. A's upload is held at the gateway while A signs out and B signs
// in; B's recording uploads with B's token while A's waits, its attempts untouched and shown as
// waiting; a restart after B signs out sends nothing without a token; A's next sign-in resumes A's
// upload, whole, under A's key.
TEST_F(EndToEnd, TwoUsersEachRecordingGoesOnlyToItsOwnAccount) {
    auto host = start();
    // Part uploads wait at the gate until the next configuration.
    control("/_test/config", {{"via_gate", true}, {"gate_budget", 0}});
    EXPECT_EQ(host->ok("login", ordered_json::object(), 120s), kIssuerUser);
    const std::string token_a = stored_access_token();
    auto record = [&](const std::string& task) {
        const std::string id = host->ok("start_recording", {{"name", task}}, 30s).get<std::string>();
        EXPECT_TRUE(wait_for_video(session_dir(id)));
        EXPECT_EQ(host->ok("stop_recording", ordered_json::object(), 30s), nullptr);
        return id;
    };
    const std::string a = record("A's task");
    const auto files_a = hashed_files(a);
    const auto a_requests = [&] {
        std::size_t n = 0;
        for (const auto& r : control("/_test/requests"))
            if (r.value("body", "").find(a) != std::string::npos) ++n;
        return n;
    };
    // A's video is on its way: its upload created, its part held.
    ASSERT_TRUE(wait_until([&] { return a_requests() > 0; }, 30s));

    EXPECT_EQ(host->ok("logout"), nullptr);
    issuer_account("user-456");
    EXPECT_EQ(host->ok("login", ordered_json::object(), 120s), kSecondIssuerUser);
    const std::string token_b = stored_access_token();
    ASSERT_NE(token_a, token_b);
    control("/_test/config", vx::json::object());
    const std::string b = record("B's task");
    const auto files_b = hashed_files(b);
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, b); }, 60s));
    expect_uploaded("user-456", b, files_b);
    const std::string attempts_a =
        "SELECT group_concat(status || ':' || attempts) FROM upload_jobs WHERE session_id = '" + a + "'";
    EXPECT_EQ(sql_text(db(), "SELECT count(*) FROM upload_jobs WHERE session_id = '" + a + "' AND attempts > 0"), "0")
        << sql_text(db(), attempts_a);
    bool a_waits = false;
    for (const auto& s : host->ok("list_sessions"))
        if (s["id"] == a) a_waits = s.value("waiting_for_sign_in", false) && !s["uploaded"].get<bool>();
    EXPECT_TRUE(a_waits);

    // A restart after B signs out: the worker knows at once that it must wait, and sends nothing.
    EXPECT_EQ(host->ok("logout"), nullptr);
    host->close_window();
    EXPECT_EQ(host->wait_exit(15s), 0);
    const std::string waits = "uploads wait until the user signs in again";
    const std::size_t waited = count_lines_with(read_file(m_dir / "program.log"), waits, "INFO");
    const std::size_t sent = control("/_test/requests").size();
    host = start();
    EXPECT_EQ(host->ok("auth_status"), nullptr);
    ASSERT_TRUE(
        wait_until([&] { return count_lines_with(read_file(m_dir / "program.log"), waits, "INFO") > waited; }, 30s));
    EXPECT_EQ(control("/_test/requests").size(), sent);
    EXPECT_EQ(sql_text(db(), "SELECT count(*) FROM upload_jobs WHERE session_id = '" + a + "' AND attempts > 0"), "0")
        << sql_text(db(), attempts_a);

    issuer_account("user-123");
    EXPECT_EQ(host->ok("login", ordered_json::object(), 120s), kIssuerUser);
    const std::string token_a2 = stored_access_token();
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, a); }, 60s)) << sql_text(db(), attempts_a);
    expect_uploaded("user-123", a, files_a);

    // Every API request carried a token, and each key's request its own user's.
    for (const auto& r : control("/_test/requests")) {
        const std::string body = r.value("body", "");
        const std::string auth = r["authorization"].is_string() ? r["authorization"].get<std::string>() : "none";
        if (body.find("sessions/user-123/") != std::string::npos)
            EXPECT_TRUE(auth == "Bearer " + token_a || auth == "Bearer " + token_a2) << r.dump();
        else
            EXPECT_EQ(auth, "Bearer " + token_b) << r.dump();
    }
    host->close_window();
    EXPECT_EQ(host->wait_exit(15s), 0);
}

// The process id of the encoder writing `video`, or 0.
pid_t encoder_of(const fs::path& video) {
    for (const auto& p : fs::directory_iterator("/proc")) {
        const std::string name = p.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_file(p.path() / "cmdline");
        if (cmdline.find(video.string()) != std::string::npos && cmdline.find("ffmpeg") != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The screen encoder killed mid-recording: the program notices by itself, stops and submits the
// recording once (as a low disk does), says why in its own words, and every file it recorded
// until then reaches the object store whole.
TEST_F(EndToEnd, AKilledScreenEncoderStopsSubmitsAndUploadsTheRecording) {
    auto host = start();
    // Parts refused until the files are read here: an upload would take them off the disk.
    control("/_test/config", {{"stale_always", true}});
    const std::string id = host->ok("start_recording", {{"name", "encoder killed"}}, 30s).get<std::string>();
    ASSERT_TRUE(wait_for_video(session_dir(id)));
    inject_input();
    const pid_t encoder = encoder_of(session_dir(id) / "video.mp4");
    ASSERT_GT(encoder, 0);
    ASSERT_EQ(::kill(encoder, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return host->ok("recording_state") == "idle"; }, 60s, 100ms))
        << read_file(m_dir / "program.log");
    const auto idle_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
    ASSERT_TRUE(wait_until(
        [&] { return sql_text(db(), "SELECT state FROM sessions WHERE id = '" + id + "'") == "Submitted"; }, 60s));
    std::cerr << "recording_state answered idle " << idle_ms << " ms after the encoder was killed\n";

    const auto files = hashed_files(id);
    for (const char* f : {"video.mp4", "events.jsonl", "metadata.json", "video_sync.jsonl"})
        EXPECT_TRUE(files.count(f)) << f;
    std::string queued;
    for (const auto& [name, _] : files) queued += (queued.empty() ? "" : ",") + name;
    EXPECT_EQ(
        sql_text(db(), "SELECT group_concat(file_name) FROM (SELECT file_name FROM upload_jobs WHERE session_id = '" +
                           id + "' ORDER BY file_name)"),
        queued);
    auto metadata = vx::parse_json(read_file(session_dir(id) / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_GT((*metadata)["duration_ms"].get<long long>(), 0);
    std::error_code ec;
    EXPECT_EQ((*metadata)["has_audio"].get<bool>(), fs::file_size(session_dir(id) / "audio.flac", ec) > 42);

    std::string reason;
    for (const auto& s : host->ok("list_sessions"))
        if (s["id"] == id && s.contains("stop_reason")) reason = s["stop_reason"].get<std::string>();
    EXPECT_EQ(reason,
              "Recording stopped: the screen capture ended unexpectedly, so nothing more could be recorded. What was "
              "recorded until then is saved and submitted for upload.");
    const std::string log = read_file(m_dir / "program.log");
    EXPECT_EQ(count_lines_with(log, "the screen capture ended by itself; stopping the recording", id), 1u) << log;

    control("/_test/config", vx::json::object());
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, id); }, 90s));
    expect_uploaded("dev-user", id, files);
    // One stop: Stop finds nothing to do, and the program records again.
    EXPECT_EQ(host->ok("stop_recording", ordered_json::object(), 30s), nullptr);
    const std::string next = host->ok("start_recording", {{"name", "after"}}, 30s).get<std::string>();
    EXPECT_TRUE(wait_for_video(session_dir(next)));
    EXPECT_EQ(host->ok("stop_recording", ordered_json::object(), 30s), nullptr);
    host->close_window();
    EXPECT_EQ(host->wait_exit(15s), 0);
}

// The disk under the recordings fills at once mid-recording: Stop says so in the program's words
// and keeps the session; with space back the next Stop (or the program's own try) submits it, and
// every stored object is its local file byte for byte, "metadata.json" the final one.
TEST_F(EndToEnd, AStopOnAFullDiskSaysSoAndTheNextUploadsEveryFileWhole) {
    // Room to start (2 GiB free are needed), then taken at once, without writing it.
    vx::capture::testing::SmallVolume volume((std::uint64_t{2} << 30) + (std::uint64_t{320} << 20));
    if (!volume.mounted()) GTEST_SKIP() << "no size-limited volume: " << volume.reason();
    const fs::path data = volume.path() / "data";
    auto host = start({{"XDG_DATA_HOME", data.string()}});
    const fs::path app = data / "com.zelvane.vistrel";
    const fs::path database = app / "vistrel.db";
    const std::string id = host->ok("start_recording", {{"name", "full disk"}}, 30s).get<std::string>();
    const fs::path folder = app / "sessions" / id;
    ASSERT_TRUE(wait_for_video(folder));
    inject_input();
    // Some seconds of video on the disk first, so that its length after the fill says what was kept.
    ASSERT_TRUE(wait_until([&] { return vx::e2e::last_video_ms(folder / "video_sync.jsonl") >= 7000; }, 60s, 50ms));
    {
        // All but a margin at once: asked for all of it, the allocation fails when the recording
        // writes meanwhile, and the file system then gives back everything it had taken. The
        // margin goes by small writes.
        const int fd = ::open((volume.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::uint64_t margin = std::uint64_t{16} << 20;
        const std::uint64_t free_now = volume.free_bytes();
        ASSERT_GT(free_now, margin);
        const int allocated = ::posix_fallocate(fd, 0, static_cast<off_t>(free_now - margin));
        ::close(fd);
        ASSERT_EQ(allocated, 0) << std::strerror(allocated);
    }
    volume.fill("top-up");
    ASSERT_LT(volume.free_bytes(), std::uint64_t{1} << 20);

    const std::string full =
        "Could not stop the recording: the disk that holds your recordings is full. Free up space on it, then press "
        "Stop again to save the recording and submit it for upload.";
    auto [stopped, said] = host->call("stop_recording", ordered_json::object(), 60s);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(said, full) << read_file(m_dir / "program.log");
    // Not asked whether the recorder still holds a recording: that depends on whether the encoder
    // had already ended on the full disk (then its video stop failed) or not (then the row or the
    // metadata did); the next Stop finishes either.
    EXPECT_EQ(sql_text(database, "SELECT count(*) FROM upload_jobs"), "0");

    // Parts refused until the files are read here: an upload would take them off the disk.
    control("/_test/config", {{"stale_always", true}});
    fs::remove(volume.path() / "filler");
    fs::remove(volume.path() / "top-up");
    EXPECT_EQ(host->ok("stop_recording", ordered_json::object(), 60s), nullptr);
    ASSERT_TRUE(wait_until(
        [&] { return sql_text(database, "SELECT state FROM sessions WHERE id = '" + id + "'") == "Submitted"; }, 60s));
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.file_size() > 0)
            files[e.path().filename().string()] = sha256_hex(read_file(e.path()));
    for (const char* f : {"video.mp4", "events.jsonl", "metadata.json", "video_sync.jsonl"})
        EXPECT_TRUE(files.count(f)) << f;
    auto metadata = vx::parse_json(read_file(folder / "metadata.json"));
    ASSERT_TRUE(metadata) << read_file(folder / "metadata.json");
    // The video keeps what the encoder wrote before the disk filled, less its last second at most,
    // and the metadata, the row and the list give its length.
    const std::string probed_text = vx::e2e::run_capture({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                                          "-of", "default=noprint_wrappers=1:nokey=1",
                                                          (folder / "video.mp4").string()});
    char* probed_end = nullptr;
    const double probed_s = std::strtod(probed_text.c_str(), &probed_end);
    ASSERT_NE(probed_end, probed_text.c_str()) << "ffprobe cannot read the video: " << probed_text;
    EXPECT_GE(probed_s, 5.0);
    const long long duration_ms = (*metadata)["duration_ms"].get<long long>();
    std::cerr << "after the full disk: ffprobe reads " << probed_s << " s, metadata.json says " << duration_ms
              << " ms\n";
    EXPECT_LE(std::abs(static_cast<double>(duration_ms) - probed_s * 1000.0), 1000.0)
        << "metadata " << duration_ms << " ms, ffprobe " << probed_s << " s";
    EXPECT_EQ(sql_text(database, "SELECT duration_ms FROM sessions WHERE id = '" + id + "'"),
              std::to_string(duration_ms));
    for (const auto& s : host->ok("list_sessions")) {
        if (s["id"] == id) {
            EXPECT_EQ(s["duration_ms"].get<long long>(), duration_ms);
        }
    }
    // The events typed before the disk filled are in the file, none counted as lost.
    EXPECT_EQ((*metadata)["dropped_events"].get<long long>(), 0);
    // Every job is as long as its file: planned from the final bytes.
    for (const auto& [name, _] : files) {
        if (name == "html.jsonl") continue;
        EXPECT_EQ(sql_text(database, "SELECT total_bytes FROM upload_jobs WHERE session_id = '" + id +
                                         "' AND file_name = '" + name + "'"),
                  std::to_string(fs::file_size(folder / name)))
            << name;
    }

    control("/_test/config", vx::json::object());
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, id); }, 90s));
    for (const auto& [name, sha] : files) {
        if (name == "html.jsonl") continue;
        auto object = control("/_test/object?key=sessions/dev-user/" + id + "/" + name);
        EXPECT_EQ(object.value("sha256", ""), sha) << name;
    }
    host->close_window();
    EXPECT_EQ(host->wait_exit(15s), 0);
}

TEST_F(EndToEnd, BackendTokenFromTheEnvironmentDiscardAndCloseWhileRecording) {
    const std::string env_token = "env-token-e2e";
    auto host = start({{"VX_BACKEND_TOKEN", env_token}});
    EXPECT_EQ(host->ok("auth_status"), nullptr);

    // A token but no known user: the stopped session stays and can be thrown away.
    const std::string dropped = host->ok("start_recording", {{"name", ""}}, 30s).get<std::string>();
    EXPECT_TRUE(wait_for_video(session_dir(dropped)));
    auto [ok, answer] = host->call("stop_recording", ordered_json::object(), 30s);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "signed in but could not resolve user id for upload; try signing out and back in");
    ASSERT_TRUE(fs::exists(session_dir(dropped) / "video.mp4"));
    EXPECT_EQ(host->ok("discard_session"), nullptr);
    EXPECT_FALSE(fs::exists(session_dir(dropped)));
    EXPECT_EQ(sql_text(db(), "SELECT state FROM sessions WHERE id = '" + dropped + "'"), "Discarded");

    // With a profile kept from an earlier sign-in, uploads go out under the environment's token.
    sql(db(), "INSERT INTO user_profile (id, email, name) VALUES ('kept-user', 'kept@example.test', NULL)");
    const std::string id = host->ok("start_recording", {{"name", "with env token"}}, 30s).get<std::string>();
    EXPECT_TRUE(wait_for_video(session_dir(id)));
    EXPECT_EQ(host->ok("stop_recording", ordered_json::object(), 30s), nullptr);
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, id); }, 60s));
    auto auths = authorizations(id);
    EXPECT_FALSE(auths.empty());
    for (const auto& auth : auths) EXPECT_EQ(auth, "Bearer " + env_token);
    EXPECT_EQ(control("/_test/object?key=sessions/kept-user/" + id + "/metadata.json").value("sha256", ""),
              sha256_hex(read_file(session_dir(id) / "metadata.json")));

    // Closing the window mid-recording stops the recording and submits it, then ends the program;
    // its encoder goes with it.
    const std::string running = host->ok("start_recording", {{"name", "cut short"}}, 30s).get<std::string>();
    const std::string encoder_marker = (session_dir(running) / "video.mp4").string();
    auto encoder_alive = [&] {
        for (const auto& p : fs::directory_iterator("/proc")) {
            std::string cmdline = read_file(p.path() / "cmdline");
            if (cmdline.find(encoder_marker) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(encoder_alive());
    host->close_window();
    EXPECT_EQ(host->wait_exit(15s), 0);
    EXPECT_TRUE(wait_until([&] { return !encoder_alive(); }, 30s, 50ms));
    EXPECT_EQ(sql_text(db(), "SELECT state FROM sessions WHERE id = '" + running + "'"), "Submitted");
    EXPECT_NE(sql_text(db(), "SELECT count(*) FROM upload_jobs WHERE session_id = '" + running + "'"), "0");
}

// The program killed inside the submit after its n-th write (one per job, then the session's row),
// and, for an n past the last write, right after the submit answered. After the next start, with
// nothing else done, either the submit had committed and every file uploads, or nothing of it was
// queued and the session is recovered and submitted whole; never uploaded with a file missing.
class KilledSubmit : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(KilledSubmit, TheSessionIsUploadedWholeEitherWay) {
    const int kill_at = GetParam();
    auto host = start({{"VX_E2E_KILL_AT_SUBMIT_WRITE", std::to_string(kill_at)}});
    const std::string id = host->ok("start_recording", {{"name", "killed submit"}}, 30s).get<std::string>();
    ASSERT_TRUE(wait_for_video(session_dir(id)));
    inject_input();
    const auto stopped = host->try_call("stop_recording", ordered_json::object(), 60s);
    const bool committed = stopped.has_value();
    if (committed) {
        EXPECT_TRUE(stopped->first) << vx::dump(stopped->second);
        ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    }
    EXPECT_EQ(host->wait_exit(30s), 128 + SIGKILL);
    const std::string jobs = sql_text(db(), "SELECT count(*) FROM upload_jobs WHERE session_id = '" + id + "'");
    const std::string state = sql_text(db(), "SELECT state FROM sessions WHERE id = '" + id + "'");
    if (committed) {
        EXPECT_NE(jobs, "0");
        EXPECT_EQ(state, "Submitted");
    } else {
        EXPECT_EQ(jobs, "0") << "a submit killed part way queues nothing";
        EXPECT_EQ(state, "Stopped");
    }
    const auto files = hashed_files(id);
    for (const char* f : {"video.mp4", "events.jsonl", "metadata.json", "video_sync.jsonl"})
        EXPECT_TRUE(files.count(f)) << f;

    host = start();
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, id); }, 60s)) << "killed at write " << kill_at;
    expect_uploaded("dev-user", id, files);
    for (const auto& s : host->ok("list_sessions")) {
        if (s["id"] == id) {
            EXPECT_EQ(s["state"], "Submitted");
        }
    }
    const std::size_t recovered = count_lines_with(read_file(m_dir / "program.log"),
                                                   "recovered an interrupted recording", id);
    EXPECT_EQ(recovered, committed ? 0u : 1u);
    host->close_window();
    EXPECT_EQ(host->wait_exit(15s), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, KilledSubmit, ::testing::Range(1, 9));

// Killed while recording: the next start, with nothing else done, finishes the session from its
// folder (the video's own length in "metadata.json") and uploads every file of it.
TEST_F(EndToEnd, ARecordingKilledMidwayIsRecoveredAndUploadedAtTheNextStart) {
    auto host = start();
    const std::string id = host->ok("start_recording", {{"name", "killed mid-way"}}, 30s).get<std::string>();
    ASSERT_TRUE(wait_for_video(session_dir(id)));
    inject_input();
    inject_input();
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    EXPECT_EQ(host->wait_exit(30s), 128 + SIGKILL);
    const std::string encoder = (session_dir(id) / "video.mp4").string();
    ASSERT_TRUE(wait_until([&] { return !process_with(encoder); }, 30s, 50ms));
    EXPECT_EQ(sql_text(db(), "SELECT state || ',' || duration_ms FROM sessions WHERE id = '" + id + "'"),
              "Recording,0");
    const long long video_ms = probed_video_ms(session_dir(id) / "video.mp4");
    ASSERT_GT(video_ms, 3000);
    auto files = hashed_files(id);
    files.erase("metadata.json");
    for (const char* f : {"video.mp4", "events.jsonl", "video_sync.jsonl"}) EXPECT_TRUE(files.count(f)) << f;

    const auto restarted = std::chrono::steady_clock::now();
    host = start();
    ASSERT_TRUE(wait_until([&] { return uploaded(*host, id); }, 60s));
    std::cerr << "uploaded "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - restarted).count()
              << " s after the restart\n";
    const std::string metadata_text = read_file(session_dir(id) / "metadata.json");
    files["metadata.json"] = sha256_hex(metadata_text);
    expect_uploaded("dev-user", id, files);
    auto metadata = vx::parse_ordered_json(metadata_text);
    ASSERT_TRUE(metadata && (*metadata)["duration_ms"].is_number_unsigned()) << metadata_text;
    EXPECT_NEAR(static_cast<double>((*metadata)["duration_ms"].get<std::uint64_t>()), static_cast<double>(video_ms),
                2000.0);
    EXPECT_EQ((*metadata)["session_id"], id);
    for (const auto& s : host->ok("list_sessions")) {
        if (s["id"] != id) continue;
        EXPECT_EQ(s["state"], "Submitted");
        EXPECT_EQ(s["uploaded"], true);
        EXPECT_EQ(s["duration_ms"], (*metadata)["duration_ms"]);
    }
    EXPECT_EQ(count_lines_with(read_file(m_dir / "program.log"), "WARN", id), 1u) << read_file(m_dir / "program.log");
    host->close_window();
    EXPECT_EQ(host->wait_exit(15s), 0);
}

}  // namespace
