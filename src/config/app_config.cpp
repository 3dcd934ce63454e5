#include "config/app_config.h"

#ifndef VX_UPDATE_ENDPOINT
#define VX_UPDATE_ENDPOINT "https://updates.zelvane.invalid/updates/latest.json"
#endif
#ifndef VX_UPDATE_PUBKEY
#define VX_UPDATE_PUBKEY                                                                                               \
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTQwOTZDOEEyMzQxMTM5QgpSV1NiRTBFamltd0psSUNGb0NldWE0bEMyVXBN" \
    "dkpTa0hsWlBzSk5ZMDIzMHRqMFBkNDJTaS9CSAo="
#endif

#include "config/icon.h"

namespace vx::config {

WindowIcon default_window_icon() {
    WindowIcon icon;
    icon.rgba = draw_icon(icon.width);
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
