// The microphone source on the real sound server: the test session's default source is a 440 Hz
// sine ("vmic").

#include "capture/audio_capture.h"
#include "capture/platform/linux/pulse_test_support.h"
#include "common/child_process.h"
#include "common/env.h"
#include "common/testing/eventually.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;

// The command-line tool accepts the file.
void expect_flac_tool_accepts(const fs::path& file) {
    ChildOptions check;
    check.program = "flac";
    check.args = {"-t", "-s", file.string()};
    auto tested = run_collecting(check);
    ASSERT_TRUE(tested.has_value());
    EXPECT_EQ(tested->exit_code, 0) << tested->err;
}

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("vx-pulse-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path m_dir;
};

TEST_F(PulseCaptureTest, TwoSecondsOfTheSineSource) {
    ChildOptions probe;
    probe.program = "pactl";
    probe.args = {"get-default-source"};
    auto source = run_collecting(probe);
    if (!source || source->out.rfind("vmic", 0) != 0) GTEST_SKIP() << "needs the test session's sine source";

    AudioCapture capture;
    const fs::path file = m_dir / "audio.flac";
    auto clock = SessionClock::start_new();
    ASSERT_TRUE(capture.start(clock, file).has_value());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto info = capture.stop();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->sample_rate, 48'000u);
    EXPECT_GE(info->channels, 1u);
    // The sine source renders its audio in blocks of 2 s ahead of time, so a 2-second run holds
    // one or two of them; a real microphone delivers in step with the clock.
    EXPECT_GE(info->duration_ms, 1900u);
    EXPECT_LE(info->duration_ms, 4300u);
    EXPECT_LE(info->started_ms, clock->now_ms());

    expect_flac_tool_accepts(file);

    const testing::DecodedFlac d = testing::decode_flac(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.min_blocksize, 4096u);
    EXPECT_EQ(d.info.max_blocksize, 4096u);
    EXPECT_EQ(d.info.sample_rate, 48'000u);
    EXPECT_EQ(d.info.channels, info->channels);
    EXPECT_EQ(d.info.bits_per_sample, 16u);
    // The head's count is what was written, and what stop reported.
    EXPECT_EQ(d.info.total_samples, d.first_channel.size());
    EXPECT_EQ(info->duration_ms, d.info.total_samples * 1000 / 48'000);
    for (std::size_t i = 0; i + 1 < d.blocks.size(); ++i) EXPECT_EQ(d.blocks[i], 4096u);

    // 440 Hz: 880 zero crossings a second.
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < d.first_channel.size(); ++i)
        if ((d.first_channel[i - 1] < 0) != (d.first_channel[i] < 0)) ++crossings;
    const double seconds = static_cast<double>(d.first_channel.size()) / 48'000.0;
    EXPECT_NEAR(crossings / seconds / 2.0, 440.0, 10.0);
}

// The microphone pulled out mid-recording: its source goes from the server while another one (the
// desktop's 440 Hz "vmic", the default by then) is there to take the stream. The stream stays on
// the microphone, so the failure is told and the file holds the microphone's 1000 Hz and nothing
// of the other source; the capture stops as usual.
TEST_F(PulseCaptureTest, AnUnpluggedMicrophoneEndsTheSoundAndNoOtherSourceIsRecorded) {
    if (!testing::desktop_sine_source()) GTEST_SKIP() << "needs the test session's sine source";
    testing::UnpluggableSine microphone("vx_unplugged_mic", 1000);
    ASSERT_TRUE(microphone.ready());

    AudioCapture capture;
    const fs::path file = m_dir / "audio.flac";
    ASSERT_TRUE(capture.start(SessionClock::start_new(), file).has_value());
    ASSERT_TRUE(microphone.give_back_default());
    EXPECT_EQ(capture.stream_failure(), std::nullopt);
    // Sound from the microphone first: a frame beyond the stream head.
    ASSERT_TRUE(vx::testing::eventually([&] {
        std::error_code ignored;
        return fs::file_size(file, ignored) > 42 + 1000;
    }));

    ASSERT_TRUE(microphone.unplug());
    ASSERT_TRUE(vx::testing::eventually([&] { return capture.stream_failure().has_value(); }, std::chrono::seconds(5)))
        << "the end of the microphone's source was not told";
    // What a stream moved to the other source would have delivered meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto info = capture.stop();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_GT(info->duration_ms, 0u);

    expect_flac_tool_accepts(file);
    const testing::DecodedFlac decoded = testing::decode_flac(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.info.total_samples, decoded.first_channel.size());
    const std::vector<double> pitch = testing::pitches(decoded);
    ASSERT_FALSE(pitch.empty());
    EXPECT_NE(std::count(pitch.begin(), pitch.end(), 0.0), static_cast<std::ptrdiff_t>(pitch.size())) << "all silent";
    for (std::size_t i = 0; i < pitch.size(); ++i) {
        if (pitch[i] == 0.0) continue;  // silence is no other source
        EXPECT_NEAR(pitch[i], 1000.0, 30.0) << "block " << i << " of " << pitch.size();
    }
}

TEST_F(PulseCaptureTest, NoSoundServerIsAClearErrorAndNothingHangs) {
    const auto saved = env_var("PULSE_SERVER");
    ::setenv("PULSE_SERVER", ("unix:" + (m_dir / "no-server").string()).c_str(), 1);
    AudioCapture capture;
    auto started = capture.start(SessionClock::start_new(), m_dir / "audio.flac");
    if (saved)
        ::setenv("PULSE_SERVER", saved->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text(), "capture source unavailable: no default audio input device");
    EXPECT_FALSE(fs::exists(m_dir / "audio.flac"));
}

}  // namespace
}  // namespace vx::capture
