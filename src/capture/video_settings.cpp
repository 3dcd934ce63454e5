#include "capture/video_settings.h"

namespace vx::capture {

std::string_view resolution_mode_name(ResolutionMode mode) {
    switch (mode) {
    case ResolutionMode::P1080: return "1080p";
    case ResolutionMode::P1440: return "1440p";
    case ResolutionMode::Native: break;
    }
    return "native";
}

std::optional<ResolutionMode> parse_resolution_mode(std::string_view name) {
    if (name == "1080p") return ResolutionMode::P1080;
    if (name == "1440p") return ResolutionMode::P1440;
    if (name == "native") return ResolutionMode::Native;
    return std::nullopt;
}

}  // namespace vx::capture
