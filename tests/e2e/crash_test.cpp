// The program killed with SIGKILL in the middle of a recording on the test desktop, as a crash or
// an impatient user would end it: the encoder must not outlive it, and what was recorded up to
// about a second before the kill must still read with the outside tools (ffprobe, flac).
// Needs no peers: nothing is uploaded, and the backend and issuer addresses lead to closed ports
// on 127.0.0.1.
#include "e2e/e2e_support.h"
#include "e2e/host_process.h"

#include "common/json.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::e2e::c_argv;
using vx::e2e::read_file;
using vx::e2e::run_capture;
using vx::e2e::unused_port;
using vx::e2e::wait_for_video;
using vx::e2e::wait_until;

// Runs a program to its end; its exit status, or -1 when it could not run.
int run_status(std::vector<std::string> argv) {
    auto args = c_argv(argv);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int raw = 0;
    if (::waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Processes still running whose command line holds `marker`, or whose program is `exe`.
std::vector<std::string> processes_of(const std::string& marker, const fs::path& exe) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        // A zombie has ended; only its parent's reaping is left.
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
        std::string cmdline = read_file(entry.path() / "cmdline");
        std::error_code error;
        const fs::path program = fs::read_symlink(entry.path() / "exe", error);
        if (cmdline.find(marker) != std::string::npos || (!error && program == exe)) {
            for (char& c : cmdline)
                if (c == '\0') c = ' ';
            found.push_back(name + ": " + cmdline);
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The video's duration in seconds as ffprobe reads it, or a negative value when it cannot.
double probed_duration_s(const fs::path& video) {
    const std::string out = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                                         video.string()});
    char* end = nullptr;
    const double seconds = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1.0 : seconds;
}

// The types of the file's top-level MP4 boxes, in order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
    const std::string bytes = read_file(file);
    std::vector<std::string> types;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i]));
        };
        const std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        types.push_back(bytes.substr(at + 4, 4));
        if (size < 8) break;
        at += size;
    }
    return types;
}

// Moves the pointer and types until `until`, as a person working would.
void work_until(std::chrono::steady_clock::time_point until) {
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        run_capture(
            {"xdotool", "mousemove", std::to_string(300 + (i * 37) % 900), std::to_string(200 + (i * 53) % 600)});
        if (i % 3 == 0) run_capture({"xdotool", "key", i % 2 ? "a" : "b"});
        std::this_thread::sleep_for(100ms);
    }
}

TEST(CrashSafety, KillNineDuringARecordingKeepsWhatWasRecorded) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop (scripts/lib/desktop-session)";
    for (const auto recorded_for : {3s, 10s}) {
        SCOPED_TRACE(std::to_string(recorded_for.count()) + " s");
        char pattern[] = "/tmp/vx-crash-XXXXXX";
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

        const auto asked = std::chrono::steady_clock::now();
        auto started = host.call("start_recording", {{"name", "killed"}}, 60s);
        ASSERT_TRUE(started && started->first) << (started ? vx::dump(started->second) : "no answer");
        const auto began = std::chrono::steady_clock::now();
        const std::string id = started->second.get<std::string>();
        const fs::path session = dir / "data/com.zelvane.vistrel/sessions" / id;
        const fs::path video = session / "video.mp4";
        ASSERT_FALSE(processes_of(video.string(), {}).empty()) << "no encoder runs for " << video;

        // The kill comes that long after the encoder's first frames were written: on a loaded
        // machine they can take seconds to come.
        ASSERT_TRUE(wait_for_video(session)) << "the encoder made no video";
        work_until(std::chrono::steady_clock::now() + recorded_for);
        ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
        const auto killed = std::chrono::steady_clock::now();
        // A killed program of this size takes the kernel seconds to tear down when the cores are busy.
        EXPECT_EQ(host.wait_exit(30s), 128 + SIGKILL);
        std::cerr
            << "program reaped "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()
            << " ms after the kill\n";

        // Neither the encoder nor anything forked from the program is left: the encoder is asked to
        // end once the program is gone and killed 3 s later.
        auto left = [&] { return processes_of(video.string(), VX_E2E_HOST); };
        EXPECT_TRUE(wait_until([&] { return left().empty(); }, 15s, 50ms)) << joined(left());
        const auto gone = std::chrono::steady_clock::now();
        const auto gone_after = gone - killed;
        std::cerr << "encoder gone " << std::chrono::duration_cast<std::chrono::milliseconds>(gone_after).count()
                  << " ms after the kill\n";

        // Nothing recorded before the kill is lost but the last fragment: the video reaches to within
        // a second and a half of the time recorded, from the start's answer to the kill. It can hold
        // more: the encoder starts before the answer and goes on until it has taken the signal,
        // seconds after the kill on a loaded machine, but never beyond the time it ran.
        const double recorded_s = std::chrono::duration<double>(killed - began).count();
        const double ran_s = std::chrono::duration<double>(gone - asked).count();
        const double video_s = probed_duration_s(video);
        EXPECT_GT(video_s, 0) << "ffprobe cannot read " << video;
        EXPECT_GE(video_s, recorded_s - 1.5);
        EXPECT_LE(video_s, ran_s + 0.5);
        std::cerr << "video " << video_s << " s of " << recorded_s << " s recorded (the encoder ran " << ran_s
                  << " s)\n";
        // The encoder closed the file itself: its index of fragments is written last, on its way out.
        const auto boxes = top_level_boxes(video);
        EXPECT_TRUE(!boxes.empty() && boxes.back() == "mfra") << (boxes.empty() ? "no boxes" : boxes.back());

        // Every event line is whole JSON, except perhaps the very last.
        std::istringstream events(read_file(session / "events.jsonl"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(events, line);) lines.push_back(line);
        EXPECT_FALSE(lines.empty());
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_TRUE(vx::parse_ordered_json(lines[i]).has_value()) << "line " << i + 1 << ": " << lines[i];

        // The microphone's file decodes.
        EXPECT_EQ(run_status({"flac", "--test", "--silent", (session / "audio.flac").string()}), 0);

        if (!::testing::Test::HasFailure())
            fs::remove_all(dir);
        else
            std::cerr << "kept for inspection: " << dir << "\n";
    }
}

}  // namespace
