// The microphone source end to end over a scripted facility, into a real FLAC file.

#include "capture/audio_capture.h"
#include "capture/fake_audio_host.h"

#include <FLAC/metadata.h>
#include <gtest/gtest.h>

#include <random>

namespace vx::capture {
namespace {

using testing_support::fake_host;
using testing_support::FakeAudioScript;

class FixedClock final : public SessionClock {
public:
    std::uint64_t now_ms() const override { return 777; }
};

TEST(AudioCaptureFlac, BuffersBecomeTheFileAndTheInfo) {
    FakeAudioScript script;
    // 100 buffers of 10 ms, stereo, 48 kHz: 96,000 interleaved samples, one second.
    for (int b = 0; b < 100; ++b) script.buffers.emplace_back(960, b % 2 ? 0.5f : -0.5f);
    const std::string path = ::testing::TempDir() + "capture-" + std::to_string(std::random_device{}()) + ".flac";

    AudioCapture capture(fake_host(script));
    ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), path).has_value());
    // The stream delivers everything, then stop drains the queue into the file.
    auto info = capture.stop();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(*info, (AudioInfo{1000, 777, 48'000, 2}));
    EXPECT_FALSE(capture.stop().has_value());

    FLAC__StreamMetadata streaminfo;
    ASSERT_TRUE(FLAC__metadata_get_streaminfo(path.c_str(), &streaminfo));
    EXPECT_EQ(streaminfo.data.stream_info.total_samples, 48'000u);
    EXPECT_EQ(streaminfo.data.stream_info.channels, 2u);
    std::remove(path.c_str());
}

TEST(AudioCaptureFlac, DestroyingARunningCaptureFinishesTheFile) {
    FakeAudioScript script;
    script.buffers.emplace_back(9000, 0.1f);
    const std::string path = ::testing::TempDir() + "dropped-" + std::to_string(std::random_device{}()) + ".flac";
    {
        AudioCapture capture(fake_host(script));
        ASSERT_TRUE(capture.start(SessionClock::start_new(), path).has_value());
    }
    EXPECT_EQ(script.alive->load(), 0);
    FLAC__StreamMetadata streaminfo;
    ASSERT_TRUE(FLAC__metadata_get_streaminfo(path.c_str(), &streaminfo));
    EXPECT_EQ(streaminfo.data.stream_info.total_samples, 4500u);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace vx::capture
