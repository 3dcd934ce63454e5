// The microphone source on WASAPI. The test run keeps Wine away from any sound server, so the
// system has no capture endpoint: the failure must be clear and nothing may hang.

#include "capture/audio_capture.h"
#include "common/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace vx::capture {
namespace {

TEST(WasapiCapture, NoCaptureEndpointIsAClearError) {
    const auto server = env_var("PULSE_SERVER");
    if (!server || server->find("no-pulse") == std::string::npos) GTEST_SKIP() << "a sound server may be reachable";
    AudioCapture capture;
    auto started = capture.start(SessionClock::start_new(), ::testing::TempDir() + "audio.flac");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text(), "capture source unavailable: no default audio input device");
    EXPECT_EQ(capture.stop().error().detail(), "audio stop() called without a prior start()");
}

}  // namespace
}  // namespace vx::capture

namespace vx::capture {
namespace {

// With a sound server behind Wine (scripts/test.d/55-wine-audio.sh starts one with a silent
// source), the default endpoint captures in step with the clock.
TEST(WasapiLive, DefaultEndpointDeliversInStepWithTheClock) {
    if (env_var("VX_WINE_PULSE").value_or("") != "1") GTEST_SKIP() << "needs a sound server behind Wine";
    auto host = default_audio_host();
    auto device = host->default_input_device();
    ASSERT_NE(device, nullptr);
    auto config = device->default_input_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_GT(config->sample_rate, 0u);
    EXPECT_GT(config->channels, 0u);

    std::atomic<std::uint64_t> samples{0};
    std::atomic<int> errors{0};
    auto stream = device->build_input_stream(
        *config, [&](const void*, std::size_t count) { samples += count; }, [&](const std::string&) { ++errors; });
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE((*stream)->play().has_value());
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stream->reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double captured = static_cast<double>(samples.load()) / config->channels / config->sample_rate;
    EXPECT_GT(captured, 0.5 * seconds);
    EXPECT_LT(captured, 1.5 * seconds);
    EXPECT_EQ(errors.load(), 0);
}

// A recording from the default endpoint through the real libFLAC. The audio stage names the file
// in VX_WINE_AUDIO_FLAC and checks it afterwards with the Linux flac tool.
TEST(WasapiLive, MicrophoneRecordingBecomesAFlacFile) {
    if (env_var("VX_WINE_PULSE").value_or("") != "1") GTEST_SKIP() << "needs a sound server behind Wine";
    AudioCapture capture;
    const std::string path = env_var("VX_WINE_AUDIO_FLAC").value_or(::testing::TempDir() + "wasapi-live.flac");
    ASSERT_TRUE(capture.start(SessionClock::start_new(), path).has_value());
    // The length of the recording, not a wait for something.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto info = capture.stop();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_GT(info->sample_rate, 0u);
    EXPECT_GT(info->channels, 0u);
    EXPECT_GT(info->duration_ms, 0u);
    EXPECT_GT(std::filesystem::file_size(path), 42u) << "more than the stream head";
}

}  // namespace
}  // namespace vx::capture
