#include "config/app_config.h"

#ifndef VX_UPDATE_ENDPOINT
#define VX_UPDATE_ENDPOINT "https://updates.zelvane.invalid/updates/latest.json"
#endif
#ifndef VX_UPDATE_PUBKEY
#define VX_UPDATE_PUBKEY                                                                                               \
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTQwOTZDOEEyMzQxMTM5QgpSV1NiRTBFamltd0psSUNGb0NldWE0bEMyVXBN" \
    "dkpTa0hsWlBzSk5ZMDIzMHRqMFBkNDJTaS9CSAo="
#endif

#include <algorithm>
#include <cmath>

namespace vx::config {

WindowIcon default_window_icon() {
    WindowIcon icon;
    icon.rgba.resize(static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4);
    const double radius = 0.26 * icon.width;
    // The tile's gradient: #2a27ff at the top, #0a06f7 in the middle, #0006b7 at the bottom.
    auto channel = [](double t, int a, int b, int c) {
        return t < 0.52 ? a + (b - a) * (t / 0.52) : b + (c - b) * ((t - 0.52) / 0.48);
    };
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
            double cx = std::clamp(x + 0.5, radius, icon.width - radius);
            double cy = std::clamp(y + 0.5, radius, icon.height - radius);
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double alpha = std::clamp(radius - d + 0.5, 0.0, 1.0);
            double t = (y + 0.5) / icon.height;
            const auto row = static_cast<std::size_t>(y) * static_cast<std::size_t>(icon.width);
            auto* px = &icon.rgba[(row + static_cast<std::size_t>(x)) * 4];
            px[0] = static_cast<std::uint8_t>(std::lround(channel(t, 0x2a, 0x0a, 0x00)));
            px[1] = static_cast<std::uint8_t>(std::lround(channel(t, 0x27, 0x06, 0x06)));
            px[2] = static_cast<std::uint8_t>(std::lround(channel(t, 0xff, 0xf7, 0xb7)));
            px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return icon;
}

UpdaterSettings default_updater_settings() { return UpdaterSettings{{VX_UPDATE_ENDPOINT}, VX_UPDATE_PUBKEY}; }

Result<AppContext, ConfigError> build_app_context(const AssetTable& assets) {
    AppContext context;
    auto& config = context.config;
    config.windows.push_back(MainWindowConfig{});
    config.updater = default_updater_settings();
    auto version = SemVer::parse(config.version_text);
    if (!version) return fail(ConfigError{"the version " + config.version_text + " is not a semantic version"});
    config.version = *version;
    context.icon = default_window_icon();
    context.allow_list = &CommandAllowList::program();
    context.assets = &assets;
    return context;
}

}  // namespace vx::config
