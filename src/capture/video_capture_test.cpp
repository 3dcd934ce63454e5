#include "capture/video_capture.h"
#include "capture/video_sync.h"
#include "common/json.h"
#include "common/testing/eventually.h"
#include "system/folders.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;

// A clock that counts its readings, so each sync line shows when it was stamped.
class CountingClock final : public SessionClock {
public:
    std::uint64_t now_ms() const override { return 1000 + m_reads++; }

private:
    mutable std::atomic<std::uint64_t> m_reads{0};
};

fs::path fake(const char* name) {
    // No extension: Windows adds ".exe" when it looks the program up.
    return system::executable_dir().value() / name;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits, within a generous bound, until the file holds `count` complete lines.
bool wait_for_lines(const fs::path& path, std::size_t count) {
    return vx::testing::eventually([&] {
        const std::string text = read_text(path);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
    });
}

// True once no process runs under that id any more: gone, or a zombie nobody has reaped yet (on
// Linux an encoder's parent is a watcher process that reaps it at once).
bool process_gone(unsigned long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;
    const bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return exited;
#else
    // The state follows the parenthesised command name: "Z" once it has exited.
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = stat.rfind(')');
    return stat.empty() || (name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0);
#endif
}

// Waits, within a generous bound, until the process has exited.
bool wait_for_exit(unsigned long pid) {
    return vx::testing::eventually([&] { return process_gone(pid); });
}

class VideoCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("vx video " + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // The Windows command lines run everywhere against the fake encoder: two modes to fall through.
    std::unique_ptr<VideoCapture> windows_capture() {
        auto capture = std::make_unique<VideoCapture>(30, ResolutionMode::P1080, windows_capture_modes);
        capture->with_binaries(fake("vx_fake_ffmpeg"), fake("vx_fake_ffprobe"));
        return capture;
    }

    fs::path m_dir;
};

TEST_F(VideoCaptureTest, MissingEncoderFailsBothModesWithSpawnErrors) {
    VideoCapture capture(30, ResolutionMode::P1080, windows_capture_modes);
    capture.with_binaries(m_dir / "no-such-ffmpeg", "ffprobe");
    auto started = capture.start(m_dir / "video.mp4", SessionClock::start_new());
    ASSERT_FALSE(started.has_value());
    const std::string text = started.error().text();
    EXPECT_EQ(started.error().kind(), CaptureError::Kind::Unavailable);
    EXPECT_EQ(
        text.rfind("capture source unavailable: screen capture failed to start \u2014 ddagrab: spawn failed: ", 0), 0u)
        << text;
    EXPECT_NE(text.find("; gdigrab fallback: spawn failed: "), std::string::npos) << text;
    // Nothing was stored: stop has nothing to stop.
    EXPECT_EQ(capture.stop().error().detail(), "video stop() called without a prior start()");
}

TEST_F(VideoCaptureTest, EncoderThatDiesAtStartGivesEachModesReason) {
    struct Case {
        const char* file;
        const char* detail;
    };
    const Case cases[] = {
        {"exit-now.mp4",
         "screen capture failed to start \u2014 ddagrab: exited immediately after start; gdigrab fallback: exited "
         "immediately after start"},
        {"error.mp4",
         "screen capture failed to start \u2014 ddagrab: second; third: Cannot open display; last: device busy; "
         "gdigrab fallback: second; third: Cannot open display; last: device busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto capture = windows_capture();
        // The fake dies at once, but "at once" can take longer than the program's watch to come
        // when the cores are busy; it is not waited for once it has died.
        capture->with_start_watch(std::chrono::seconds(30));
        auto started = capture->start(m_dir / c.file, SessionClock::start_new());
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().detail(), c.detail);
    }
}

TEST_F(VideoCaptureTest, RecordingStopsByQAndIsProbed) {
    auto capture = windows_capture();
    const fs::path video = m_dir / "video with space.mp4";
    ASSERT_TRUE(capture->start(video, std::make_shared<CountingClock>()).has_value());
    // Three blocks logged: the undecodable line after the second is behind us.
    ASSERT_TRUE(wait_for_lines(m_dir / "video_sync.jsonl", 3));
    auto info = capture->stop();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->width, 1920u);
    EXPECT_EQ(info->height, 1080u);
    EXPECT_EQ(info->duration_ms, 250u);
    // The encoder ran at least the 400 ms start watch, longer than its 250 ms video.
    EXPECT_GE(info->video_start_offset_ms, 150u);

    // The arguments reached the encoder unchanged: the path with a blank, the filter's backslash.
    const auto args = read_lines(fs::path(video).concat(".args"));
    ASSERT_EQ(args.size(), 18u);
    EXPECT_EQ(
        args[4],
        "ddagrab=output_idx=0:framerate=30:draw_mouse=1,hwdownload,format=bgra,scale=trunc(min(1920\\,iw)/2)*2:-2");
    EXPECT_EQ(args[17], path_text(video));

    // One line per block with a time, stamped in order, the final block included; the undecodable
    // line in between stopped nothing.
    const auto lines = read_lines(m_dir / "video_sync.jsonl");
    ASSERT_GE(lines.size(), 4u);
    std::uint64_t previous_t = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto line = parse_ordered_json(lines[i]);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(lines[i], "{\"video_ms\":" + std::to_string(i * 100) + ",\"t_ms\":" + std::to_string(1000 + i) + "}");
        EXPECT_GE((*line)["t_ms"].get<std::uint64_t>(), previous_t);
        previous_t = (*line)["t_ms"].get<std::uint64_t>();
    }

    EXPECT_EQ(capture->stop().error().detail(), "video stop() called without a prior start()");
}

TEST_F(VideoCaptureTest, EncoderIgnoringQIsKilledAndTheFileStillProbed) {
    auto capture = windows_capture();
    ASSERT_TRUE(capture->start(m_dir / "hang.mp4", SessionClock::start_new()).has_value());
    auto info = capture->stop();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->duration_ms, 250u);
}

TEST_F(VideoCaptureTest, EarlyExitIsReportedThenTheSecondStopProbes) {
    auto capture = windows_capture();
    const fs::path video = m_dir / "early-exit.mp4";
    ASSERT_TRUE(capture->start(video, SessionClock::start_new()).has_value());
    const fs::path marker = fs::path(video).concat(".exited");
    ASSERT_TRUE(vx::testing::eventually([&] { return fs::exists(marker); }));
    // The marker, the fake's last act, names it; stop must find it gone however slow the machine.
    ASSERT_TRUE(wait_for_exit(std::stoul(read_text(marker))));

    auto first = capture->stop();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().detail(),
              "screen capture stopped early \u2014 ffmpeg: frame=2 fps=30; frame=3 fps=30; encoder: broken pipe");

    // The path was kept, the spawn instant not: no stale run time makes up an offset.
    auto second = capture->stop();
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(*second, (VideoInfo{250, 0, 1920, 1080}));
    EXPECT_FALSE(capture->stop().has_value());
}

TEST_F(VideoCaptureTest, ProbeThatHangsIsCutOffAtItsLimit) {
    auto capture = windows_capture();
    const fs::path video = m_dir / "stuck-probe.mp4";
    ASSERT_TRUE(capture->start(video, SessionClock::start_new()).has_value());
    const auto began = std::chrono::steady_clock::now();
    auto info = capture->stop();
    const auto took = std::chrono::steady_clock::now() - began;

    // Treated as a probe that could not run: the encoder's last words explain the file.
    ASSERT_FALSE(info.has_value());
    const std::string detail = info.error().detail();
    EXPECT_EQ(detail.rfind("no readable video at " + path_text(video) + " \u2014 ffmpeg: ", 0), 0u) << detail;
    EXPECT_TRUE(detail.ends_with("; exiting normally")) << detail;
    // The stand-in hangs for two minutes; the stop gave up at the limit, not at its end.
    EXPECT_GE(took, VideoCapture::probe_limit);
    EXPECT_LT(took, VideoCapture::probe_limit + std::chrono::seconds(20));
    // And the probe was ended, not left behind.
    const unsigned long probe_pid = std::stoul(read_text(fs::path(video).concat(".probe-pid")));
    EXPECT_TRUE(process_gone(probe_pid));
    // The next recording starts as usual.
    ASSERT_TRUE(capture->start(m_dir / "after.mp4", SessionClock::start_new()).has_value());
    EXPECT_TRUE(capture->stop().has_value());
}

TEST_F(VideoCaptureTest, UnreadableVideoMessages) {
    struct Case {
        const char* file;
        std::string detail_prefix;
    };
    const Case cases[] = {
        {"bad-probe.mp4", "no readable video at " + path_text(m_dir / "bad-probe.mp4") + " \u2014 ffmpeg: "},
        {"no-file.mp4", "ffprobe could not read the finalized video at " + path_text(m_dir / "no-file.mp4") +
                            " (missing or truncated capture)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto capture = windows_capture();
        ASSERT_TRUE(capture->start(m_dir / c.file, SessionClock::start_new()).has_value());
        auto info = capture->stop();
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error().detail().rfind(c.detail_prefix, 0), 0u) << info.error().detail();
    }
    // The stderr tail ends with the encoder's last lines, the statistics split at their carriage
    // returns.
    auto capture = windows_capture();
    ASSERT_TRUE(capture->start(m_dir / "bad-probe.mp4", SessionClock::start_new()).has_value());
    const std::string detail = capture->stop().error().detail();
    EXPECT_TRUE(detail.ends_with(" fps=30; exiting normally")) << detail;
}

TEST_F(VideoCaptureTest, DestroyingARunningCaptureStopsTheEncoder) {
    const fs::path video = m_dir / "dropped.mp4";
    {
        auto capture = windows_capture();
        ASSERT_TRUE(capture->start(video, SessionClock::start_new()).has_value());
    }
    // The encoder got "q" and wrote its file; the sync writer was joined, so its log is complete.
    EXPECT_TRUE(fs::exists(video));
    const auto lines = read_lines(m_dir / "video_sync.jsonl");
    ASSERT_FALSE(lines.empty());
}

TEST_F(VideoCaptureTest, SyncLogBlocks) {
    // Fed through a real pipe from the stand-in probe, which prints the file it is given.
    const fs::path report = m_dir / "progress.txt";
    {
        std::ofstream out(report, std::ios::binary);
        out << "progress=continue\n"  // before any time: nothing
               "out_time_us=1000000\nout_time_ms=1100000\nout_time=00:00:01.200000\nprogress=continue\n"
               "out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\nprogress=continue\n"  // no time: nothing
               "frame=3\r out_time_us = 2000 \rprogress=continue\r"                   // bare CRs end lines too
               "out_time=00:00:03.000000\nprogress=end";                              // no final line end
    }
    ChildOptions options;
    options.program = fake("vx_fake_ffprobe");
    options.args = {path_text(report)};
    options.stdout_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    write_video_sync(child->take_stdout(), std::make_shared<CountingClock>(), m_dir / "sync.jsonl");
    ASSERT_TRUE(child->wait().has_value());
    EXPECT_EQ(read_text(m_dir / "sync.jsonl"),
              "{\"video_ms\":1200,\"t_ms\":1000}\n{\"video_ms\":2,\"t_ms\":1001}\n{\"video_ms\":3000,\"t_ms\":1002}\n");
}

TEST_F(VideoCaptureTest, SyncLogThatCannotBeCreatedStillDrainsThePipe) {
    ChildOptions options;
    options.program = fake("vx_fake_ffprobe");
    const fs::path report = m_dir / "progress.txt";
    std::ofstream(report, std::ios::binary) << std::string(200000, 'x') << "\nout_time_us=5\nprogress=end\n";
    options.args = {path_text(report)};
    options.stdout_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    write_video_sync(child->take_stdout(), SessionClock::start_new(), m_dir / "missing" / "dir" / "sync.jsonl");
    auto code = child->wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

}  // namespace
}  // namespace vx::capture
