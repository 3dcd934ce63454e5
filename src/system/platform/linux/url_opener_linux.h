#pragma once

// The Linux URL opener behind vx::system::open_url, with the knobs its tests turn.
//
// It asks, in turn: GIO (the desktop's default application for the URL's scheme), the desktop's
// own xdg-open, and the desktop portal's OpenURI where a portal runs on the session bus; the first
// that takes the URL wins. The browser is never the program's child: it runs in a session of its
// own, its standard streams on /dev/null, and it is not ended when the program ends.

#include "system/url_opener.h"

#include <chrono>
#include <string>

namespace vx::system {

inline constexpr const char* kNoBrowserText =
    "no browser is set up to open web pages; set one with "
    "\"xdg-settings set default-web-browser <name>.desktop\"";

struct UrlOpenerOptions {
    // Where a desktop has no opener of its own, xdg-open runs the browser itself and waits for it:
    // still running after this long, it counts as having opened the page.
    std::chrono::milliseconds xdg_open_handover{3000};
    std::chrono::milliseconds portal_timeout{5000};
};

Result<void, PlatformError> open_url_with(const std::string& url, const UrlOpenerOptions& options);

}  // namespace vx::system
