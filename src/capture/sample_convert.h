#pragma once

// Captured samples into the 16-bit range the FLAC writer takes, one conversion per format the
// microphone source accepts.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx::capture {

std::vector<std::int32_t> convert_i16(const std::int16_t* samples, std::size_t count);
// Minus 32768.
std::vector<std::int32_t> convert_u16(const std::uint16_t* samples, std::size_t count);
// The top 16 bits, keeping the sign.
std::vector<std::int32_t> convert_i32(const std::int32_t* samples, std::size_t count);
// Clamped to -1..1, times 32767, rounded half away from zero; NaN gives 0.
std::vector<std::int32_t> convert_f32(const float* samples, std::size_t count);

}  // namespace vx::capture
