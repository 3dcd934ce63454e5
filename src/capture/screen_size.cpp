#include "capture/screen_size.h"

#include <limits>

namespace vx::capture {

namespace {
std::uint32_t positive_or(long long value, std::uint32_t fallback) {
    if (value <= 0) return fallback;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}
}  // namespace

ScreenSize screen_size_from(long long width, long long height) {
    return ScreenSize{positive_or(width, 1920), positive_or(height, 1080)};
}

}  // namespace vx::capture
