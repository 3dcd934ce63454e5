#include "config/icon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vx::config {

std::vector<std::uint8_t> draw_icon(int size) {
    if (size <= 0) return {};
    const auto side = static_cast<std::size_t>(size);
    std::vector<std::uint8_t> rgba(side * side * 4);
    const double radius = 0.26 * size;
    // The tile's gradient: #2a27ff at the top, #0a06f7 in the middle, #0006b7 at the bottom.
    auto channel = [](double t, int a, int b, int c) {
        return t < 0.52 ? a + (b - a) * (t / 0.52) : b + (c - b) * ((t - 0.52) / 0.48);
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double cx = std::clamp(x + 0.5, radius, size - radius);
            double cy = std::clamp(y + 0.5, radius, size - radius);
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double alpha = std::clamp(radius - d + 0.5, 0.0, 1.0);
            double t = (y + 0.5) / size;
            auto* px = &rgba[(static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)) * 4];
            px[0] = static_cast<std::uint8_t>(std::lround(channel(t, 0x2a, 0x0a, 0x00)));
            px[1] = static_cast<std::uint8_t>(std::lround(channel(t, 0x27, 0x06, 0x06)));
            px[2] = static_cast<std::uint8_t>(std::lround(channel(t, 0xff, 0xf7, 0xb7)));
            px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return rgba;
}

}  // namespace vx::config
