// A recording whose microphone is pulled out: the program's real microphone source on the test
// desktop's sound server, under the real recorder with the program's own timings, told through the
// page's commands.

#include "app/app_test_support.h"
#include "capture/audio_capture.h"
#include "capture/platform/linux/pulse_test_support.h"
#include "common/json.h"
#include "common/testing/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vx::app {
namespace {

using testing::AppHarness;
using testing::HarnessOptions;

// The microphone's source goes from the server mid-recording while another source (the desktop's
// 440 Hz "vmic") could take its stream: the page is told within seconds while the recording goes
// on, and "audio.flac" holds the microphone's 1000 Hz and nothing of the other source.
TEST(MicrophoneUnplug, ThePageIsToldAndNoOtherSourceIsRecorded) {
    if (!capture::testing::desktop_sine_source()) GTEST_SKIP() << "needs the test session's sine source";
    capture::testing::UnpluggableSine microphone("vx_unplugged_mic", 1000);
    ASSERT_TRUE(microphone.ready());

    HarnessOptions options;
    options.adjust_parts = [](SetupParts& parts) {
        parts.capture = [fakes = parts.capture](const capture::ScreenSize& screen) {
            CaptureSources sources = fakes(screen);
            sources.audio = std::make_unique<capture::AudioCapture>();
            return sources;
        };
        parts.tune_recorder = [harness = parts.tune_recorder](session::Recorder& recorder) {
            harness(recorder);  // the harness's free-space figure
            recorder.with_timings(session::RecorderTimings{});
        };
    };
    AppHarness h(options);
    const auto id = h.ok("start_recording", {{"name", "unplugged"}}).get<std::string>();
    ASSERT_TRUE(microphone.give_back_default());
    const auto file = h.state()->sessions_dir / id / "audio.flac";
    // Sound from the microphone first: a frame beyond the stream head.
    ASSERT_TRUE(vx::testing::eventually([&] {
        std::error_code ignored;
        return std::filesystem::file_size(file, ignored) > 42 + 1000;
    }));
    EXPECT_EQ(h.ok("recording_notice"), nullptr);

    ASSERT_TRUE(microphone.unplug());
    EXPECT_TRUE(vx::testing::eventually([&] { return h.ok("recording_notice") != nullptr; }, std::chrono::seconds(5)))
        << "the page was not told within 5 s";
    EXPECT_EQ(h.ok("recording_notice"),
              "The microphone stopped: the rest of this recording has no sound. The screen and your input are still "
              "being recorded.");
    EXPECT_EQ(h.ok("recording_state"), "recording");
    EXPECT_EQ(h.ok("stop_recording"), nullptr);

    const capture::testing::DecodedFlac decoded = capture::testing::decode_flac(file);
    ASSERT_TRUE(decoded.ok);
    const std::vector<double> pitch = capture::testing::pitches(decoded);
    ASSERT_FALSE(pitch.empty());
    for (std::size_t i = 0; i < pitch.size(); ++i) {
        if (pitch[i] == 0.0) continue;  // silence is no other source
        EXPECT_NEAR(pitch[i], 1000.0, 30.0) << "block " << i << " of " << pitch.size();
    }
    // The sound before the unplug is the recording's.
    auto metadata = parse_json(testing::read_file(h.state()->sessions_dir / id / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["has_audio"], true);
}

}  // namespace
}  // namespace vx::app
