// The program's termination signals on the test desktop (a log-out's SIGHUP, `kill`'s SIGTERM,
// Ctrl+C's SIGINT) in the middle of a recording with keys being typed: the program stops and
// submits the recording as a closed window does, with every key typed before the signal, and ends;
// a second signal ends it at once. Needs no peers: the backend and issuer addresses lead to closed
// ports on 127.0.0.1, so the queued jobs stay pending for the next start.
#include "e2e/e2e_support.h"
#include "e2e/host_process.h"
#include "e2e/sql_rows.h"

#include "common/json.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vx::e2e::read_file;
using vx::e2e::run_capture;
using vx::e2e::sql_rows;
using vx::e2e::unused_port;
using vx::e2e::wait_for_video;

// The program with a recording running, in a folder of its own.
class Signalled : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop (scripts/lib/desktop-session)";
        char pattern[] = "/tmp/vx-signal-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(unused_port());
        // As `nohup` starts a program: SIGHUP ignored, which the program inherits.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction before {};
        if (hangups_ignored) {
            ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
        }
        host = std::make_unique<vx::e2e::HostProcess>(
            VX_E2E_HOST, dir / "program.log",
            std::map<std::string, std::optional<std::string>>{{"XDG_DATA_HOME", (dir / "data").string()},
                                                              {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                              {"VX_BACKEND_URL", nowhere},
                                                              {"VX_ZELVANE_ISSUER", nowhere},
                                                              {"VX_BACKEND_TOKEN", std::nullopt}});
        if (hangups_ignored) {
            ASSERT_EQ(::sigaction(SIGHUP, &before, nullptr), 0);
        }
        ASSERT_TRUE(host->ready()) << "the harness page did not come up; see " << dir / "program.log";
        auto started = host->call("start_recording", {{"name", "ended by a signal"}}, 60s);
        ASSERT_TRUE(started && started->first) << (started ? vx::dump(started->second) : "no answer");
        id = started->second.get<std::string>();
        ASSERT_TRUE(wait_for_video(session())) << "the encoder made no video";
    }
    void TearDown() override {
        host.reset();
        if (dir.empty()) return;
        if (!HasFailure())
            fs::remove_all(dir);
        else
            std::cerr << "kept for inspection: " << dir << "\n";
    }

    fs::path app() const { return dir / "data/com.zelvane.vistrel"; }
    fs::path session() const { return app() / "sessions" / id; }
    fs::path db() const { return app() / "vistrel.db"; }

    bool hangups_ignored = false;
    fs::path dir;
    std::unique_ptr<vx::e2e::HostProcess> host;
    std::string id;
};

// Letters typed one by one until told to stop, each stamped when xdotool had sent it.
class Typist {
public:
    Typist()
        : m_thread([this] {
              for (int i = 0; !m_stop; ++i) {
                  const std::string key(1, static_cast<char>('a' + i % 26));
                  run_capture({"xdotool", "key", key});
                  std::lock_guard lock(m_mutex);
                  m_sent.emplace_back(Clock::now(), key);
                  std::this_thread::sleep_for(40ms);
              }
          }) {}
    ~Typist() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // The letters sent before `until`, in order.
    std::string sent_before(Clock::time_point until) {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto& [at, key] : m_sent)
            if (at <= until) out += key;
        return out;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, std::string>> m_sent;
    std::thread m_thread;
};

// The text of the session's key presses, in order.
std::string typed_text(const fs::path& events) {
    std::istringstream lines(read_file(events));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        auto event = vx::parse_ordered_json(line);
        if (event && (*event)["type"] == "key_down" && (*event)["text"].is_string())
            out += (*event)["text"].get<std::string>();
    }
    return out;
}

class EachSignal : public Signalled, public ::testing::WithParamInterface<int> {};

TEST_P(EachSignal, StopsAndSubmitsTheRecordingWithEveryKeyThenEnds) {
    const int signal = GetParam();
    Typist typist;
    std::this_thread::sleep_for(4s);  // the length of the recording, not a wait for anything
    const auto sent_at = Clock::now();
    ASSERT_EQ(::kill(host->pid(), signal), 0);
    const auto status = host->wait_exit(60s);
    const auto took = Clock::now() - sent_at;
    typist.stop();
    ASSERT_TRUE(status) << "the program did not end after the signal; see " << dir / "program.log";
    EXPECT_EQ(*status, 0);
    std::cerr << "the program ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after signal " << signal << "\n";

    const std::string log = read_file(dir / "program.log");
    EXPECT_NE(log.find("received; ending as when the window is closed"), std::string::npos) << log;
    EXPECT_NE(log.find("window closed during a recording; stopping and submitting it"), std::string::npos) << log;
    // Within the shutdown's budget: the recording's stop did not overrun it.
    EXPECT_EQ(log.find("did not stop within"), std::string::npos) << log;

    // Read before any restart: the row is finished and submitted, with a real duration.
    EXPECT_EQ(sql_rows(db(), "SELECT id, state, duration_ms > 3000 FROM sessions"), id + "|Submitted|1\n");
    std::set<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(session()))
        if (entry.is_regular_file() && entry.file_size() > 0) on_disk.insert(entry.path().filename().string());
    std::set<std::string> queued;
    std::istringstream jobs(sql_rows(db(), "SELECT file_name FROM upload_jobs WHERE status = 'pending'"));
    for (std::string line; std::getline(jobs, line);) queued.insert(line);
    EXPECT_EQ(queued, on_disk);
    EXPECT_TRUE(on_disk.count("video.mp4"));

    // Every key sent up to 300 ms before the signal was written, in order.
    const std::string before = typist.sent_before(sent_at - 300ms);
    const std::string written = typed_text(session() / "events.jsonl");
    std::cerr << before.size() << " keys sent up to 300 ms before the signal; " << written.size()
              << " key presses in \"events.jsonl\"\n";
    EXPECT_GT(before.size(), 10u) << "too few keys were typed to tell";
    EXPECT_EQ(written.substr(0, before.size()), before) << "written: " << written;
}

INSTANTIATE_TEST_SUITE_P(Termination, EachSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                             case SIGTERM: return std::string("SIGTERM");
                             case SIGHUP: return std::string("SIGHUP");
                             default: return std::string("SIGINT");
                             }
                         });

// A second signal while the first one's shutdown runs ends the program at once, with the status of
// a program ended by that signal's number; the recording is then the next start's to finish.
TEST_F(Signalled, ASecondSignalEndsTheProgramAtOnce) {
    // The encoder held still, so that the first signal's stop is still waiting for it.
    const std::string marker = (session() / "video.mp4").string();
    pid_t encoder = -1;
    for (const auto& p : fs::directory_iterator("/proc")) {
        const std::string cmdline = read_file(p.path() / "cmdline");
        if (cmdline.rfind("ffmpeg", 0) == 0 || cmdline.find("/ffmpeg") != std::string::npos)
            if (cmdline.find(marker) != std::string::npos) encoder = std::stoi(p.path().filename().string());
    }
    ASSERT_GT(encoder, 0) << "no encoder writes " << marker;
    ASSERT_EQ(::kill(encoder, SIGSTOP), 0);
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    ASSERT_TRUE(vx::e2e::wait_until(
        [&] { return read_file(dir / "program.log").find("window closed during a recording") != std::string::npos; },
        60s, 20ms));
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    const auto status = host->wait_exit(60s);
    ::kill(encoder, SIGCONT);  // its watcher ends it now that the program is gone
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_EQ(sql_rows(db(), "SELECT state FROM sessions"), "Recording\n");
}

// Started as `nohup vistrel &`: a hang-up is not the program's to act on, so it records on; a
// termination still stops and submits the recording as before.
class UnderNohup : public Signalled {
protected:
    UnderNohup() { hangups_ignored = true; }
};

TEST_F(UnderNohup, AHangUpIsIgnoredAndATerminationStillStopsAndSubmits) {
    ASSERT_EQ(::kill(host->pid(), SIGHUP), 0);
    EXPECT_FALSE(host->wait_exit(3s)) << "a hang-up ended the program; see " << dir / "program.log";
    const auto state = host->call("recording_state", vx::ordered_json::object(), 30s);
    ASSERT_TRUE(state && state->first) << (state ? vx::dump(state->second) : "no answer");
    EXPECT_EQ(sql_rows(db(), "SELECT state FROM sessions"), "Recording\n");
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    const auto status = host->wait_exit(60s);
    ASSERT_TRUE(status) << "the program did not end after SIGTERM; see " << dir / "program.log";
    EXPECT_EQ(*status, 0);
    const std::string log = read_file(dir / "program.log");
    EXPECT_NE(log.find("SIGHUP was ignored when the program started; it stays ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("SIGTERM received; ending as when the window is closed"), std::string::npos) << log;
    EXPECT_EQ(sql_rows(db(), "SELECT id, state, duration_ms > 2000 FROM sessions"), id + "|Submitted|1\n");
    EXPECT_GT(std::stoi(sql_rows(db(), "SELECT count(*) FROM upload_jobs WHERE status = 'pending'")), 0);
}

}  // namespace
