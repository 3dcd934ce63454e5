#pragma once

// What a recording is started with. The shell builds one for every press of Record.

#include "capture/video_settings.h"
#include "store/session_row.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vx::session {

// The primary screen as "metadata.json" reports it; scale is a whole number (1 here).
struct ScreenInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scale = 1;

    bool operator==(const ScreenInfo&) const = default;
};

// The system this build records on, from the platform layer ("linux" or "windows").
store::Os current_os();

struct StartOptions {
    std::string name;  // the task text, kept as given
    std::optional<std::string> target_app;
    capture::VideoSettings video;
    ScreenInfo screen;
    // Which optional captures this recording asks for.
    bool audio = false;
    bool a11y = false;
    bool html = false;
    store::Os os = current_os();

    bool operator==(const StartOptions&) const = default;
};

}  // namespace vx::session
