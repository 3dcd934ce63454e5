#pragma once

// The product tile (a blue gradient square with rounded corners), drawn at any size. The window
// icon and the icon files of the packages are all drawn from it, so they look the same.

#include <cstdint>
#include <vector>

namespace vx::config {

// size x size x 4 bytes of straight-alpha RGBA, rows top to bottom.
std::vector<std::uint8_t> draw_icon(int size);

}  // namespace vx::config
