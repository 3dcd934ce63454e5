#include "capture/audio_capture.h"
#include "capture/fake_audio_host.h"
#include "capture/sample_convert.h"

#include "common/testing/eventually.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vx::capture {
namespace {

using testing_support::fake_host;
using testing_support::FakeAudioScript;

TEST(SampleConvert, FormatsIntoThe16BitRange) {
    const float f32[] = {0.5f,
                         1.0f,
                         1.7f,
                         -1.5f,
                         std::numeric_limits<float>::quiet_NaN(),
                         -0.5f,
                         0.0f,
                         std::numeric_limits<float>::infinity()};
    EXPECT_EQ(convert_f32(f32, 8), (std::vector<std::int32_t>{16384, 32767, 32767, -32767, 0, -16384, 0, 32767}));
    const std::uint16_t u16[] = {0, 65535, 32768};
    EXPECT_EQ(convert_u16(u16, 3), (std::vector<std::int32_t>{-32768, 32767, 0}));
    const std::int32_t i32[] = {2147483647, -1, std::numeric_limits<std::int32_t>::min(), 65536};
    EXPECT_EQ(convert_i32(i32, 4), (std::vector<std::int32_t>{32767, -1, -32768, 1}));
    const std::int16_t i16[] = {-32768, 32767, -1};
    EXPECT_EQ(convert_i16(i16, 3), (std::vector<std::int32_t>{-32768, 32767, -1}));
}

TEST(SampleConvert, FullQueueDropsTheBlockAndCaptureGoesOn) {
    auto queue = std::make_shared<BlockQueue>(AudioCapture::queue_blocks);
    auto offer = make_convert_samples(SampleFormat::I16, queue);
    const std::int16_t buffer[] = {1, 2, 3, 4};
    for (int i = 0; i < 256; ++i) offer(buffer, 4);
    EXPECT_EQ(queue->size(), 256u);
    offer(buffer, 4);  // the 257th, while the writer is stalled
    EXPECT_EQ(queue->size(), 256u);
    EXPECT_EQ(queue->refused_count(), 1u);
    ASSERT_TRUE(queue->try_pop().has_value());
    offer(buffer, 2);
    EXPECT_EQ(queue->size(), 256u);
    // An empty delivery offers nothing; a closed queue drops silently.
    queue->close();
    offer(buffer, 0);
    offer(buffer, 4);
    EXPECT_EQ(queue->refused_count(), 1u);
}

TEST(AudioCapture, StartFailures) {
    struct Case {
        const char* name;
        FakeAudioScript script;
        CaptureError error;
        const char* stderr_line;
    };
    FakeAudioScript no_device;
    no_device.has_device = false;
    FakeAudioScript no_config;
    no_config.config = fail(std::string("device busy"));
    FakeAudioScript u8;
    u8.config = AudioInputConfig{1, 8000, SampleFormat::U8};
    FakeAudioScript f64;
    f64.config = AudioInputConfig{1, 8000, SampleFormat::F64};
    FakeAudioScript refused;
    refused.build_error = "access denied";
    FakeAudioScript no_play;
    no_play.play_error = "suspended";
    const Case cases[] = {
        {"no device", no_device, CaptureError::unavailable("no default audio input device"), ""},
        {"no config", no_config, CaptureError::unavailable("no default input config: device busy"), ""},
        {"U8", u8, CaptureError::unavailable("unsupported audio sample format: U8"), ""},
        {"F64", f64, CaptureError::unavailable("unsupported audio sample format: F64"), ""},
        {"build refused", refused, CaptureError::permission_denied("Microphone"),
         "audio build_input_stream failed: access denied\n"},
        {"play refused", no_play, CaptureError::unavailable("failed to start audio stream: suspended"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioCapture capture(fake_host(c.script));
        ::testing::internal::CaptureStderr();
        auto started = capture.start(SessionClock::start_new(), ::testing::TempDir() + "never.flac");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_line);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
        // The capture thread has ended and released the whole facility.
        EXPECT_EQ(c.script.alive->load(), 0);
        EXPECT_EQ(capture.stop().error(), CaptureError::unavailable("audio stop() called without a prior start()"));
    }
}

TEST(AudioCapture, ThreadThatEndsWithoutAStatus) {
    AudioCapture capture([]() -> std::unique_ptr<AudioHost> { throw std::runtime_error("driver crashed"); });
    auto started = capture.start(SessionClock::start_new(), ::testing::TempDir() + "never.flac");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), CaptureError::unavailable("audio capture thread exited before reporting status"));
}

TEST(AudioCapture, WriterFailureReachesStop) {
    FakeAudioScript script;
    script.buffers = {std::vector<float>(960, 0.25f)};
    AudioCapture capture(fake_host(script));
    ASSERT_TRUE(capture.start(SessionClock::start_new(), ::testing::TempDir() + "no/such/dir/audio.flac").has_value());
    auto info = capture.stop();
    ASSERT_FALSE(info.has_value());
    // Io here; a build without a FLAC encoder refuses its settings first.
    EXPECT_TRUE(info.error().kind() == CaptureError::Kind::Io ||
                info.error().text().rfind("flac config invalid: ", 0) == 0)
        << info.error().text();
    EXPECT_EQ(script.alive->load(), 0);
}

// The error is kept for the recorder to tell (no more sound arrives), and a recording after it
// starts without it.
TEST(AudioCapture, StreamErrorsAreReportedAndCaptureGoesOn) {
    FakeAudioScript script;
    script.stream_error = "Connection terminated";
    AudioCapture capture(fake_host(script));
    EXPECT_EQ(capture.stream_failure(), std::nullopt);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(capture.start(SessionClock::start_new(), ::testing::TempDir() + "err.flac").has_value());
    EXPECT_TRUE(vx::testing::eventually([&] { return capture.stream_failure().has_value(); }));
    EXPECT_EQ(capture.stream_failure(), std::optional<std::string>("Connection terminated"));
    EXPECT_TRUE(capture.stop().has_value());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("audio stream error: Connection terminated\n"),
              std::string::npos);

    FakeAudioScript quiet;
    AudioCapture again(fake_host(quiet));
    ASSERT_TRUE(again.start(SessionClock::start_new(), ::testing::TempDir() + "quiet.flac").has_value());
    EXPECT_EQ(again.stream_failure(), std::nullopt);
    EXPECT_TRUE(again.stop().has_value());
}

}  // namespace
}  // namespace vx::capture
