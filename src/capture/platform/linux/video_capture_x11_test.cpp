// The screen video source with the real ffmpeg and ffprobe on an X server.

#include "capture/platform/linux/desktop_test_support.h"
#include "capture/screen_size.h"
#include "capture/video_capture.h"
#include "common/child_process.h"
#include "common/env.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;

struct Probe {
    std::uint32_t width = 0, height = 0;
    double duration_s = 0;
    double frames = 0;
};

Probe probe(const fs::path& video) {
    ChildOptions options;
    options.program = "ffprobe";
    options.args = {"-v",
                    "error",
                    "-count_frames",
                    "-select_streams",
                    "v:0",
                    "-show_entries",
                    "stream=width,height,nb_read_frames:format=duration",
                    "-of",
                    "json",
                    video.string()};
    auto output = run_collecting(options);
    Probe result;
    if (!output) return result;
    auto report = parse_json(output->out);
    if (!report) return result;
    const auto& stream = (*report)["streams"][0];
    result.width = stream.value("width", 0u);
    result.height = stream.value("height", 0u);
    result.frames = std::stod(stream.value("nb_read_frames", std::string("0")));
    result.duration_s = std::stod((*report)["format"].value("duration", std::string("0")));
    return result;
}

class X11VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!env_var("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/lib/desktop-session)";
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("vx-x11-" + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path m_dir;
};

TEST_F(X11VideoTest, ThreeSecondRecording) {
    VideoCapture capture(30, ResolutionMode::P1080);
    const fs::path video = m_dir / "video.mp4";
    ASSERT_TRUE(capture.start(video, SessionClock::start_new()).has_value());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto stop_began = std::chrono::steady_clock::now();
    auto info = capture.stop();
    const auto stop_took = std::chrono::steady_clock::now() - stop_began;
    ASSERT_TRUE(info.has_value()) << info.error().text();

    // "q" ended the encoder inside its grace period; a kill would have taken all of it.
    EXPECT_LT(stop_took, VideoCapture::stop_grace);

    const Probe file = probe(video);
    EXPECT_EQ(file.width, 1920u);
    EXPECT_EQ(file.height, 1080u);
    // The video covers the recording less the encoder's start-up, which a loaded machine stretches.
    EXPECT_GT(file.duration_s, 1.5);
    EXPECT_LT(file.duration_s, 3.6);
    EXPECT_NEAR(file.frames / file.duration_s, 30.0, 3.0);
    EXPECT_EQ(info->width, file.width);
    EXPECT_EQ(info->height, file.height);
    EXPECT_NEAR(static_cast<double>(info->duration_ms), file.duration_s * 1000, 1.0);
    // The encoder started before its first frame; the offset is that lead, normally well under a
    // second, more on a cold or loaded machine.
    EXPECT_LT(info->video_start_offset_ms, 3000u);

    std::ifstream sync(m_dir / "video_sync.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(sync, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    std::uint64_t last_video = 0, last_t = 0;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        const auto record = parse_ordered_json(line);
        ASSERT_TRUE(record.has_value());
        ASSERT_EQ(record->size(), 2u);
        EXPECT_EQ(record->begin().key(), "video_ms");
        EXPECT_EQ(dump(*record), line);
        const auto video_ms = (*record)["video_ms"].get<std::uint64_t>();
        const auto t_ms = (*record)["t_ms"].get<std::uint64_t>();
        EXPECT_GE(video_ms, last_video);
        EXPECT_GE(t_ms, last_t);
        last_video = video_ms;
        last_t = t_ms;
    }
    EXPECT_NEAR(static_cast<double>(last_video), file.duration_s * 1000, 200.0);
}

TEST_F(X11VideoTest, OddSizedScreenStillRecords) {
    // A server of our own with an odd width and height.
    testing::OwnXServer server;
    ASSERT_TRUE(server.start("1365x767x24"));

    // The platform's own command line, pointed at that server: it asks for the screen's size.
    const std::string display = server.display;
    const std::string session_display = env_var("DISPLAY").value_or("");
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(screen_size(), (ScreenSize{1365, 767}));
    VideoCapture capture(30, ResolutionMode::P1080);
    auto started = capture.start(m_dir / "odd.mp4", SessionClock::start_new());
    ::setenv("DISPLAY", session_display.c_str(), 1);
    ASSERT_TRUE(started.has_value()) << started.error().text();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto info = capture.stop();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->width, 1364u);
    EXPECT_EQ(info->height, 766u);
}

TEST_F(X11VideoTest, UnreachableDisplayNamesX11grabAndFfmpegsReason) {
    VideoCapture capture(30, ResolutionMode::P1080,
                         [](std::uint32_t fps, ResolutionMode mode, const std::string& output) {
                             return x11_capture_modes(fps, mode, output, ":4999", ScreenSize{640, 480});
                         });
    auto started = capture.start(m_dir / "none.mp4", SessionClock::start_new());
    std::string detail;
    if (started) {
        // A loaded machine: ffmpeg had not yet given up when the start looked 400 ms after the
        // spawn. The stop then fails, and its text carries ffmpeg's reason.
        auto stopped = capture.stop();
        ASSERT_FALSE(stopped.has_value());
        detail = stopped.error().detail();
    } else {
        detail = started.error().detail();
        EXPECT_EQ(detail.rfind("screen capture failed to start \u2014 x11grab: ", 0), 0u) << detail;
    }
    EXPECT_NE(detail.find(":4999"), std::string::npos) << detail;
}

}  // namespace
}  // namespace vx::capture
