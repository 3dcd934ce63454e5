#include "shell/card_outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vx::shell {
namespace {

bool covers(const std::vector<PixelRect>& rects, int x, int y) {
    for (const auto& r : rects)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

long area(const std::vector<PixelRect>& rects) {
    long total = 0;
    for (const auto& r : rects) total += static_cast<long>(r.width) * r.height;
    return total;
}

// Window sizes the page asks for (the card at 344 and 300 wide, short and at its greatest
// height), the size the window opens at, and small windows whose card is narrower than its corners.
TEST(CardOutline, CutsTheMarginAndTheCornersAndKeepsTheCard) {
    struct Case {
        int width, height, margin, radius;
    };
    const Case cases[] = {
        {360, 228, 8, 22}, {316, 656, 8, 22}, {400, 676, 8, 22}, {360, 17, 8, 22},
        {40, 40, 8, 22},   {31, 60, 8, 22},   {100, 50, 0, 10},  {100, 50, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << "x" << c.height << " margin " << c.margin << " radius " << c.radius);
        const auto rects = rounded_card_outline(c.width, c.height, c.margin, c.radius);
        const int card_w = c.width - 2 * c.margin, card_h = c.height - 2 * c.margin;
        const int r = std::min(c.radius, std::min(card_w, card_h) / 2);
        ASSERT_FALSE(rects.empty());
        // Top to bottom, each inside the card's box and below the one before.
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const auto& s = rects[i];
            EXPECT_GT(s.width, 0);
            EXPECT_GT(s.height, 0);
            EXPECT_GE(s.x, c.margin);
            EXPECT_GE(s.y, c.margin);
            EXPECT_LE(s.x + s.width, c.width - c.margin);
            EXPECT_LE(s.y + s.height, c.height - c.margin);
            if (i > 0) {
                EXPECT_GE(s.y, rects[i - 1].y + rects[i - 1].height);
            }
        }
        // The margin is out; the card's straight edges (where its corners leave any) are whole.
        EXPECT_FALSE(covers(rects, c.margin - 1, c.height / 2));
        EXPECT_FALSE(covers(rects, c.width / 2, c.height - c.margin));
        EXPECT_TRUE(covers(rects, c.margin + card_w / 2, c.margin + card_h / 2));
        if (card_h > 2 * r) {
            EXPECT_TRUE(covers(rects, c.margin, c.margin + card_h / 2));
            EXPECT_TRUE(covers(rects, c.width - c.margin - 1, c.margin + card_h / 2));
        }
        if (card_w > 2 * r) {
            EXPECT_TRUE(covers(rects, c.margin + card_w / 2, c.margin));
            EXPECT_TRUE(covers(rects, c.margin + card_w / 2, c.height - c.margin - 1));
        }
        // Each corner pixel of the card's box is cut exactly when the corner is rounded, the same
        // way in all four corners.
        const int x0 = c.margin, y0 = c.margin, x1 = c.width - c.margin - 1, y1 = c.height - c.margin - 1;
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
            EXPECT_EQ(covers(rects, x, y), r == 0);
        }
        // Along a curve only pixels whose centre is half a pixel inside it are kept: in each
        // corner square of side r, the quarter disc of radius r - 0.5; the area is the box less
        // the rest of the four squares, to within the pixels along the curves.
        const double corners = r == 0 ? 0.0 : 4.0 * r * r - std::numbers::pi * (r - 0.5) * (r - 0.5);
        const double expected = double(card_w) * card_h - corners;
        EXPECT_NEAR(double(area(rects)), expected, 4.0 * r + 1);
        // Rows of one span are merged: at most one rectangle per row of each corner, plus the middle.
        EXPECT_LE(rects.size(), static_cast<std::size_t>(2 * r + 1));
    }
}

TEST(CardOutline, NothingIsLeftOfAWindowNoLargerThanItsMargins) {
    for (auto [w, h] : {std::pair{16, 100}, {100, 16}, {0, 0}, {10, 10}, {-5, 40}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        EXPECT_TRUE(rounded_card_outline(w, h).empty());
    }
    EXPECT_EQ(rounded_card_outline(17, 17), (std::vector<PixelRect>{{8, 8, 1, 1}}));
}

}  // namespace
}  // namespace vx::shell
