#include "capture/sample_convert.h"

#include <cmath>

namespace vx::capture {

std::vector<std::int32_t> convert_i16(const std::int16_t* samples, std::size_t count) {
    return std::vector<std::int32_t>(samples, samples + count);
}

std::vector<std::int32_t> convert_u16(const std::uint16_t* samples, std::size_t count) {
    std::vector<std::int32_t> block(count);
    for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<std::int32_t>(samples[i]) - 32768;
    return block;
}

std::vector<std::int32_t> convert_i32(const std::int32_t* samples, std::size_t count) {
    std::vector<std::int32_t> block(count);
    // Arithmetic shift of a negative value is defined since C++20.
    for (std::size_t i = 0; i < count; ++i) block[i] = samples[i] >> 16;
    return block;
}

std::vector<std::int32_t> convert_f32(const float* samples, std::size_t count) {
    std::vector<std::int32_t> block(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float sample = samples[i];
        // Converting NaN to an integer is undefined; it has to be caught before the clamp.
        if (std::isnan(sample)) {
            block[i] = 0;
            continue;
        }
        const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
        block[i] = static_cast<std::int32_t>(std::round(clamped * 32767.0f));
    }
    return block;
}

}  // namespace vx::capture
