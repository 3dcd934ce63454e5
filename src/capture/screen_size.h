#pragma once

// The primary screen's size, read once at start-up.

#include <cstdint>

namespace vx::capture {

struct ScreenSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Where the primary screen starts on the desktop, in pixels. Windows puts the primary monitor at
    // the origin; an X11 desktop may place it anywhere on its one large screen.
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const ScreenSize&) const = default;
};

// Never fails: a size the system does not report (0 or below) becomes 1920 wide or 1080 high,
// each on its own. On X11 the primary screen is the primary XRandR monitor (the first monitor
// when none is primary, the whole X screen without XRandR).
ScreenSize screen_size();

// The fallback rule over what the system answered.
ScreenSize screen_size_from(long long width, long long height);

}  // namespace vx::capture
