#include "shell/card_outline.h"

#include <algorithm>
#include <cmath>

namespace vx::shell {

std::vector<PixelRect> rounded_card_outline(int width, int height, int margin, int radius) {
    std::vector<PixelRect> rects;
    const int card_width = width - 2 * std::max(margin, 0);
    const int card_height = height - 2 * std::max(margin, 0);
    if (card_width <= 0 || card_height <= 0) return rects;
    const int left = std::max(margin, 0);
    const int top = left;
    const double r = std::clamp(radius, 0, std::min(card_width, card_height) / 2);
    // The first pixel of row `row` whose centre lies at least half a pixel inside the corner's
    // circle.
    const double inner = r - 0.5;
    auto inset = [&](int row) {
        const int from_edge = std::min(row, card_height - 1 - row);
        const double dy = r - (from_edge + 0.5);
        if (dy <= 0) return 0;
        const double reach = dy >= inner ? 0.0 : std::sqrt(inner * inner - dy * dy);
        return static_cast<int>(std::ceil(r - reach - 0.5));
    };
    for (int row = 0; row < card_height; ++row) {
        const int in = inset(row);
        const PixelRect span{left + in, top + row, card_width - 2 * in, 1};
        if (span.width <= 0) continue;
        if (!rects.empty() && rects.back().x == span.x && rects.back().width == span.width &&
            rects.back().y + rects.back().height == span.y) {
            ++rects.back().height;
            continue;
        }
        rects.push_back(span);
    }
    return rects;
}

}  // namespace vx::shell
