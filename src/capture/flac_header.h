#pragma once

// The 42-byte head of "audio.flac": the "fLaC" marker, one STREAMINFO block (flagged last), no
// other metadata. Written provisionally first and rewritten in place at the end.

#include "capture/capture_error.h"
#include "common/result.h"

#include <array>
#include <cstdint>

namespace vx::capture {

constexpr std::uint32_t flac_block_size = 4096;
constexpr std::size_t flac_head_bytes = 42;

using FlacHead = std::array<std::uint8_t, flac_head_bytes>;

// 16 bits per sample, maximum block size 4096, MD5 all zero. Channels count as at least 1. Values
// the format cannot hold fail with "flac stream init failed: ", "flac block size invalid: " or
// "flac frame size invalid: " and the reason.
[[nodiscard]] Result<FlacHead, CaptureError> write_flac_header(std::uint32_t sample_rate, std::uint16_t channels,
                                                               std::uint32_t min_block_size,
                                                               std::uint32_t min_frame_size,
                                                               std::uint32_t max_frame_size,
                                                               std::uint64_t total_samples);

}  // namespace vx::capture
