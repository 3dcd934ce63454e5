#pragma once

// The primary screen's size, read once at start-up.

#include <cstdint>

namespace vx::capture {

struct ScreenSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const ScreenSize&) const = default;
};

// Never fails: a size the system does not report (0 or below) becomes 1920 wide or 1080 high,
// each on its own.
ScreenSize screen_size();

// The fallback rule over what the system answered.
ScreenSize screen_size_from(long long width, long long height);

}  // namespace vx::capture
