#pragma once

// The video a recording asks for. The screen video source picks its scale filter by the mode and
// reports the size it really wrote in VideoInfo.

#include <cstdint>
#include <string_view>

namespace vx::capture {

enum class ResolutionMode : std::uint8_t { P1080 = 0, P1440 = 1, Native = 2 };

// "1080p", "1440p", "native": the mode's form in the session files.
std::string_view resolution_mode_name(ResolutionMode mode);

struct VideoSettings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    ResolutionMode resolution_mode = ResolutionMode::P1080;

    bool operator==(const VideoSettings&) const = default;
};

}  // namespace vx::capture
