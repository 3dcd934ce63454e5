// The microphone source on WASAPI. The test run keeps Wine away from any sound server, so the
// system has no capture endpoint: the failure must be clear and nothing may hang.

#include "capture/audio_capture.h"
#include "common/env.h"

#include <gtest/gtest.h>

namespace vx::capture {
namespace {

TEST(WasapiCapture, NoCaptureEndpointIsAClearError) {
    const auto server = env_var("PULSE_SERVER");
    if (!server || server->find("no-pulse") == std::string::npos) GTEST_SKIP() << "a sound server may be reachable";
    AudioCapture capture;
    auto started = capture.start(SessionClock::start_new(), testing::TempDir() + "audio.flac");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text(), "capture source unavailable: no default audio input device");
    EXPECT_EQ(capture.stop().error().detail(), "audio stop() called without a prior start()");
}

}  // namespace
}  // namespace vx::capture
