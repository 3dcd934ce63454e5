#pragma once

// Reading what ffmpeg and ffprobe print: the tail of the encoder's error output for messages, and
// the probe's key=value report of the finished file.

#include "capture/capture_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::capture {

// The last three lines joined with "; " (all of them when fewer); empty for an empty text.
std::string stderr_tail(std::string_view text);

struct ProbeReport {
    std::uint64_t duration_ms = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Nothing unless width, height and duration are all readable. Every line must hold "=".
std::optional<ProbeReport> parse_probe_output(std::string_view text);

// run_ms is how long the encoder ran; the offset is what it ran beyond the video, never below 0.
VideoInfo video_info_from(const ProbeReport& report, std::uint64_t run_ms);

// An unsigned decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// Seconds as a decimal floating-point number, in whole milliseconds truncated toward zero: NaN and
// negative values give 0, values past the u64 range its largest value.
std::optional<std::uint64_t> parse_seconds_as_ms(std::string_view text);

}  // namespace vx::capture
