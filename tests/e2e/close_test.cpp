// The program's window closed through the window manager (Alt+F4 under jwm) in the middle of a
// recording, on the test desktop: the program stops the recording and submits it, as Stop would,
// before it ends. Needs no peers: nothing is uploaded, and the backend and issuer addresses lead to
// closed ports on 127.0.0.1, so the queued jobs stay pending for the next start.
#include "e2e/e2e_support.h"
#include "e2e/sql_rows.h"
#include "e2e/host_process.h"

#include "common/json.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::e2e::read_file;
using vx::e2e::run_capture;
using vx::e2e::sql_rows;
using vx::e2e::unused_port;
using vx::e2e::wait_for_video;
using vx::e2e::wait_until;

// The video's duration in seconds as ffprobe reads it, or a negative value when it cannot.
double ffprobe_seconds(const fs::path& video) {
    const std::string out = run_capture({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1", video.string()});
    char* end = nullptr;
    const double seconds = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1.0 : seconds;
}

TEST(ClosedWindow, AltF4DuringARecordingStopsAndSubmitsIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop (scripts/lib/desktop-session)";
    char pattern[] = "/tmp/vx-close-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(unused_port());
    vx::e2e::HostProcess host(VX_E2E_HOST, dir / "program.log",
                              {{"XDG_DATA_HOME", (dir / "data").string()},
                               {"XDG_CONFIG_HOME", (dir / "config").string()},
                               {"VX_BACKEND_URL", nowhere},
                               {"VX_ZELVANE_ISSUER", nowhere},
                               {"VX_BACKEND_TOKEN", std::nullopt}});
    ASSERT_TRUE(host.ready()) << "the harness page did not come up; see " << dir / "program.log";

    auto started = host.call("start_recording", {{"name", "closed with Alt+F4"}}, 60s);
    ASSERT_TRUE(started && started->first) << (started ? vx::dump(started->second) : "no answer");
    const std::string id = started->second.get<std::string>();
    const fs::path app = dir / "data/com.zelvane.vistrel";
    const fs::path session = app / "sessions" / id;
    ASSERT_TRUE(wait_for_video(session)) << "the encoder made no video";
    std::this_thread::sleep_for(4s);  // the length of the recording, not a wait for anything
    EXPECT_EQ(sql_rows(app / "vistrel.db", "SELECT state FROM sessions"), "Recording\n");

    // The window manager's close: the window made active, then its key. Sent again only if the
    // window is still there after a while (a loaded desktop can miss the activation).
    const std::string pid = std::to_string(host.pid());
    const auto window = [&] {
        std::istringstream ids(run_capture({"xdotool", "search", "--onlyvisible", "--pid", pid}));
        std::string first;
        ids >> first;
        return first;
    };
    const std::string main_window = window();
    ASSERT_FALSE(main_window.empty()) << "no window of the program";
    std::optional<int> status;
    const auto asked = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
        if (window().empty()) break;
        // A menu of the window manager left open by an earlier click would take the key.
        run_capture({"xdotool", "key", "Escape"});
        run_capture({"xdotool", "key", "Escape"});
        const bool active = wait_until(
            [&] {
                run_capture({"xdotool", "windowactivate", main_window});
                std::istringstream now(run_capture({"xdotool", "getactivewindow"}));
                std::string active_window;
                now >> active_window;
                return active_window == main_window;
            },
            10s, 200ms);
        std::cerr << "Alt+F4 " << (active ? "to the active window" : "with the window not active") << "\n";
        run_capture({"xdotool", "key", "--clearmodifiers", "alt+F4"});
        status = host.wait_exit(attempt < 2 ? 15s : 40s);
    }
    if (!status) status = host.wait_exit(40s);
    ASSERT_TRUE(status) << "the program did not end after its window was closed; see " << dir / "program.log";
    EXPECT_EQ(*status, 0);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cerr << "the program ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after the close\n";
    const std::string log = read_file(dir / "program.log");
    EXPECT_NE(log.find("window closed during a recording; stopping and submitting it"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not stop within"), std::string::npos) << log;

    // The row is finished and submitted, with a real duration.
    const fs::path db = app / "vistrel.db";
    EXPECT_EQ(sql_rows(db, "SELECT id, state, uploaded, duration_ms > 3000 FROM sessions"), id + "|Submitted|0|1\n");

    // Every non-empty file of the folder is queued, and nothing else.
    std::set<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(session))
        if (entry.is_regular_file() && entry.file_size() > 0) on_disk.insert(entry.path().filename().string());
    for (const char* f : {"video.mp4", "events.jsonl", "metadata.json", "audio.flac", "video_sync.jsonl"})
        EXPECT_TRUE(on_disk.count(f)) << f;
    std::set<std::string> queued;
    std::istringstream jobs(sql_rows(db, "SELECT file_name || '|' || status || '|' || key FROM upload_jobs"));
    for (std::string line; std::getline(jobs, line);) {
        const auto bar = line.find('|');
        queued.insert(line.substr(0, bar));
        EXPECT_EQ(line.substr(bar + 1), "pending|sessions/dev-user/" + id + "/" + line.substr(0, bar));
    }
    EXPECT_EQ(queued, on_disk);

    // The final metadata: the video's duration as ffprobe reads it, within 2 s.
    const double probed = ffprobe_seconds(session / "video.mp4");
    EXPECT_GT(probed, 3.0) << "ffprobe cannot read " << session / "video.mp4";
    auto metadata = vx::parse_json(read_file(session / "metadata.json"));
    ASSERT_TRUE(metadata);
    const double written = (*metadata)["duration_ms"].get<double>() / 1000.0;
    EXPECT_LE(std::fabs(written - probed), 2.0) << "metadata " << written << " s, ffprobe " << probed << " s";
    EXPECT_EQ(sql_rows(db, "SELECT duration_ms FROM sessions"),
              std::to_string((*metadata)["duration_ms"].get<std::int64_t>()) + "\n");

    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
    else
        std::cerr << "kept for inspection: " << dir << "\n";
}

}  // namespace
