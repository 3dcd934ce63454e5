#pragma once

// The FLAC frame encoder behind the writer: it turns blocks of interleaved 16-bit samples into
// fixed-blocksize frames (4096 sample frames each, a shorter last one) and hands each frame's bytes
// to a sink. The writer owns the file and its head; the encoder produces frames only.
//
// Settings: block size 4096; left-side, right-side and mid-side stereo; constant, fixed and LPC
// subframes; LPC order 10 with 15-bit coefficients and a tukey(0.4) window; Rice parameters up to
// 14; no MD5.

#include "capture/capture_error.h"
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vx::capture {

class FlacFrameEncoder {
public:
    // One encoded frame: its bytes and its length in sample frames. The sink's error ends encoding.
    using FrameSink = std::function<Result<void, CaptureError>(std::string_view bytes, std::uint32_t block_length)>;

    virtual ~FlacFrameEncoder() = default;
    // Takes `sample_frames` sample frames of interleaved samples; frames may reach the sink now or
    // with a later call.
    [[nodiscard]] virtual Result<void, CaptureError> encode(const std::int32_t* interleaved,
                                                            std::uint32_t sample_frames) = 0;
    // Encodes what is still buffered as the last frame.
    [[nodiscard]] virtual Result<void, CaptureError> finish() = 0;
};

// Checks the settings and prepares an encoder for the stream: "flac config invalid: " when the
// settings are refused, "flac stream init failed: " when the stream is.
[[nodiscard]] Result<std::unique_ptr<FlacFrameEncoder>, CaptureError> make_flac_frame_encoder(
    std::uint32_t sample_rate, std::uint16_t channels, FlacFrameEncoder::FrameSink sink);

}  // namespace vx::capture
