#pragma once

// What a finished capture hands back to the recorder.

#include <cstdint>

namespace vx::capture {

struct VideoInfo {
    std::uint64_t duration_ms = 0;            // of the finished video file
    std::uint64_t video_start_offset_ms = 0;  // how much the encoder's run exceeded the video, never below 0
    std::uint32_t width = 0;                  // of the encoded picture
    std::uint32_t height = 0;

    bool operator==(const VideoInfo&) const = default;
};

struct AudioInfo {
    std::uint64_t duration_ms = 0;  // see audio_duration_ms
    std::uint64_t started_ms = 0;   // the recording's clock when microphone capture had started
    std::uint32_t sample_rate = 0;  // per channel
    std::uint16_t channels = 0;

    bool operator==(const AudioInfo&) const = default;
};

// ((interleaved samples / channels) x 1000) / sample_rate, integer divisions in that order; 0 when
// either is 0.
constexpr std::uint64_t audio_duration_ms(std::uint64_t interleaved_samples, std::uint16_t channels,
                                          std::uint32_t sample_rate) {
    if (channels == 0 || sample_rate == 0) return 0;
    return (interleaved_samples / channels) * 1000u / sample_rate;
}

}  // namespace vx::capture
