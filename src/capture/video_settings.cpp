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

}  // namespace vx::capture
