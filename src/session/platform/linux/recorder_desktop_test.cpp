// A whole recording with the real screen video and microphone sources (ffmpeg on the test X
// server, the test session's PulseAudio source), a real store file and a real sessions folder.

#include "capture/a11y_capture.h"
#include "capture/audio_capture.h"
#include "capture/input_capture.h"
#include "capture/platform/linux/desktop_test_support.h"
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

// The microphone's file decodes, and the one session row says Stopped with the metadata's duration.
void expect_decodable_audio_and_stopped_row(const std::filesystem::path& root, const std::filesystem::path& session_dir,
                                            const json& metadata) {
    ChildOptions flac_test;
    flac_test.program = "flac";
    flac_test.args = {"--test", "--silent", (session_dir / kAudioFile).string()};
    auto decoded = run_collecting(flac_test);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->exit_code, 0) << decoded->err;

    auto reader = store::Store::open(root / "vistrel.db");
    ASSERT_TRUE(reader);
    auto rows = reader->list_sessions();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].state, "Stopped");
    EXPECT_EQ((*rows)[0].duration_ms, metadata["duration_ms"].get<std::int64_t>());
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

    expect_decodable_audio_and_stopped_row(dir.path(), session_dir, metadata);
}

// Every source real: the screen, XRecord input driven by xdotool for about three seconds, AT-SPI
// snapshots and point probes of a GTK window in front, and the microphone.
TEST(RecorderDesktop, RecordsRealInputAndAccessibilityIntoTheSessionFiles) {
    if (!env_var("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/lib/desktop-session)";
    capture::testing::DesktopLock desktop;
    capture::testing::GtkTestWindow window;
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(window.rects.count("button"));

    testing::ScratchDir dir;
    auto store = store::Store::open(dir.path() / "vistrel.db");
    ASSERT_TRUE(store);
    auto input = std::make_unique<capture::InputCapture>(1920, 1080);
    input->with_point_probe(std::make_shared<capture::UiaPointProbe>());
    Recorder recorder(dir.path() / "sessions", std::move(*store),
                      std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080), std::move(input));
    recorder.with_a11y(std::make_unique<capture::A11yCapture>())
        .with_html(std::make_unique<capture::NullSnapshotSource>())
        .with_audio(std::make_unique<capture::AudioCapture>());

    auto id = recorder.start(testing::Rig::options());
    ASSERT_TRUE(id) << id.error().text();
    const auto session_dir = dir.path() / "sessions" / *id;
    const auto began = std::chrono::steady_clock::now();
    const auto button = window.rects.at("button");
    using capture::testing::run_program;
    EXPECT_EQ(run_program("xdotool", {"type", "--delay", "150", "vistrel"}), 0);
    EXPECT_EQ(run_program("xdotool", {"mousemove", "--sync", std::to_string(button.cx()), std::to_string(button.cy())}), 0);
    EXPECT_EQ(run_program("xdotool", {"click", "1"}), 0);
    EXPECT_EQ(run_program("xdotool", {"click", "5"}), 0);
    std::this_thread::sleep_until(began + std::chrono::seconds(3));
    ASSERT_TRUE(recorder.stop());

    // The events: the typed text in order, the press on the button with the element under the
    // pointer, the wheel, all with the GTK window's program as foreground application.
    std::string typed;
    bool pressed_button = false, scrolled = false, app_seen = false;
    for (const auto& line : read_lines(session_dir / kEventsFile)) {
        auto event = parse_json(line);
        ASSERT_TRUE(event) << line;
        const std::string type = event->value("type", "");
        if (event->contains("context") && (*event)["context"].value("app", "") == "vx_capture_gtk_window") app_seen = true;
        if (type == "key_down" && event->contains("text")) typed += (*event)["text"].get<std::string>();
        if (type == "mouse_down" && event->value("button", "") == "left" && event->contains("target")) {
            pressed_button = (*event)["target"].value("role", "") == "button";
        }
        if (type == "scroll" && (*event)["dy"].get<double>() < 0) scrolled = true;
    }
    EXPECT_EQ(typed, "vistrel");
    EXPECT_TRUE(pressed_button);
    EXPECT_TRUE(scrolled);
    EXPECT_TRUE(app_seen);

    const auto snapshots = read_lines(session_dir / kA11yFile);
    ASSERT_FALSE(snapshots.empty());
    for (const auto& line : snapshots) EXPECT_TRUE(parse_json(line).has_value()) << line;
    EXPECT_EQ(read_file(session_dir / kHtmlFile), "");
    EXPECT_FALSE(read_lines(session_dir / "video_sync.jsonl").empty());

    const auto video = ffprobe(session_dir / kVideoFile);
    ASSERT_TRUE(video.readable);
    const auto metadata = read_json(session_dir / kMetadataFile);
    EXPECT_NEAR(metadata["duration_ms"].get<double>(), video.duration_s * 1000, 1.0);
    EXPECT_EQ(metadata["has_a11y"], true);
    EXPECT_EQ(metadata["has_audio"], true);

    expect_decodable_audio_and_stopped_row(dir.path(), session_dir, metadata);
}

}  // namespace
}  // namespace vx::session
