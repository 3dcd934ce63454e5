#pragma once

// The outline of the page's card in its window, for screens that cannot show a transparent window
// (an X screen without a compositing manager shows a transparent pixel as black): the window is
// cut to this outline, so the desktop shows where the page paints nothing, as it would through
// the transparent margin and corners.
//
// The page keeps its window exactly as large as the card plus a margin on every side and puts the
// card at the top, centred; these constants are the page's card margin and corner radius.

#include <vector>

namespace vx::shell {

inline constexpr int kCardMarginPx = 8;
inline constexpr int kCardCornerRadiusPx = 22;

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The rounded rectangle inset by `margin` in a window of `width` x `height` pixels, as
// non-overlapping rectangles from top to bottom (rows of the same span are merged). A pixel
// belongs to it when its centre lies at least half a pixel inside the rounded outline, so it is
// all, or nearly all, card: the card's partly covered edge pixels are half transparent, which such
// a screen would show darkened. Empty when nothing is left inside the margin; the radius shrinks
// to fit a card smaller than its corners.
std::vector<PixelRect> rounded_card_outline(int width, int height, int margin = kCardMarginPx,
                                            int radius = kCardCornerRadiusPx);

}  // namespace vx::shell
