// A whole recording with the real screen video and microphone sources (ffmpeg on the test X
// server, the test session's PulseAudio source), a real store file and a real sessions folder.

#include "capture/audio_capture.h"
#include "capture/video_capture.h"
#include "common/child_process.h"
#include "common/env.h"
#include "session/recorder.h"
#include "session/recorder_test_rig.h"

#include <gtest/gtest.h>

#include <thread>

namespace vx::session {
namespace {

using testing::read_file;
using testing::read_json;
using testing::read_lines;

struct ProbedVideo {
    bool readable = false;
    std::uint32_t width = 0, height = 0;
    double duration_s = 0;
};

ProbedVideo ffprobe(const std::filesystem::path& video) {
    ChildOptions options;
    options.program = "ffprobe";
    options.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:format=duration",
                    "-of", "json", video.string()};
    ProbedVideo probed;
    auto output = run_collecting(options);
    if (!output || output->exit_code != 0) return probed;
    auto report = parse_json(output->out);
    if (!report || !(*report)["streams"].is_array() || (*report)["streams"].empty()) return probed;
    probed.readable = true;
    probed.width = (*report)["streams"][0].value("width", 0u);
    probed.height = (*report)["streams"][0].value("height", 0u);
    probed.duration_s = std::stod((*report)["format"].value("duration", std::string("0")));
    return probed;
}

TEST(RecorderDesktop, RecordsTheScreenIntoASessionFolder) {
    if (!env_var("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/lib/desktop-session)";
    testing::ScratchDir dir;
    auto store = store::Store::open(dir.path() / "vistrel.db");
    ASSERT_TRUE(store);
    auto log = std::make_shared<testing::CallLog>();
    auto input = std::make_shared<testing::InputProbe>();
    auto a11y = std::make_shared<testing::SnapshotProbe>();
    Recorder recorder(dir.path() / "sessions", std::move(*store),
                      std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080),
                      std::make_unique<testing::FakeInput>(log, input));
    recorder.with_a11y(std::make_unique<testing::FakeSnapshots>(a11y))
        .with_html(std::make_unique<capture::NullSnapshotSource>())
        .with_audio(std::make_unique<capture::AudioCapture>());

    const StartOptions options = testing::Rig::options();
    auto id = recorder.start(options);
    ASSERT_TRUE(id) << id.error().text();
    const auto session_dir = dir.path() / "sessions" / *id;
    for (std::uint64_t i = 0; i < 30; ++i) {
        capture::InputEvent event;
        event.t_ms = i * 100;
        event.kind = capture::KeyDown{"65", "a"};
        input->sink(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(recorder.stop());

    const auto video = ffprobe(session_dir / kVideoFile);
    ASSERT_TRUE(video.readable);
    EXPECT_EQ(video.width, 1920u);
    EXPECT_EQ(video.height, 1080u);
    EXPECT_FALSE(read_lines(session_dir / "video_sync.jsonl").empty());
    EXPECT_EQ(read_lines(session_dir / kEventsFile).size(), 30u);
    EXPECT_FALSE(read_lines(session_dir / kA11yFile).empty());
    EXPECT_EQ(read_file(session_dir / kHtmlFile), "");

    const auto metadata = read_json(session_dir / kMetadataFile);
    EXPECT_NEAR(metadata["duration_ms"].get<double>(), video.duration_s * 1000, 1.0);
    EXPECT_EQ(metadata["video"]["width"], video.width);
    EXPECT_EQ(metadata["video"]["height"], video.height);
    EXPECT_EQ(metadata["has_a11y"], true);
    EXPECT_EQ(metadata["has_html"], false);
    EXPECT_EQ(metadata["has_audio"], true);

    ChildOptions flac_test;
    flac_test.program = "flac";
    flac_test.args = {"--test", "--silent", (session_dir / kAudioFile).string()};
    auto decoded = run_collecting(flac_test);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->exit_code, 0) << decoded->err;

    auto reader = store::Store::open(dir.path() / "vistrel.db");
    ASSERT_TRUE(reader);
    auto rows = reader->list_sessions();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].state, "Stopped");
    EXPECT_EQ((*rows)[0].duration_ms, metadata["duration_ms"].get<std::int64_t>());
}

}  // namespace
}  // namespace vx::session
