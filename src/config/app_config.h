#pragma once

// The compiled-in application configuration and the context the shell is built from. Nothing here
// is read from disk or the environment; the update endpoint and key are build settings.

#include "common/result.h"
#include "config/allow_list.h"
#include "config/asset_table.h"
#include "config/semver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vx::config {

inline constexpr const char* kProductName = "Zelvane";
inline constexpr const char* kVersion = "0.1.1-beta.8";
inline constexpr const char* kIdentifier = "com.zelvane.vistrel";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
    "media-src 'self' asset: http://asset.localhost";
inline constexpr const char* kAssetScope = "$APPDATA/sessions/**";

struct MainWindowConfig {
    std::string label = "main";
    bool create_at_start = true;
    std::string page = "index.html";
    std::string title = kProductName;
    double width = 400.0;
    double height = 676.0;
    bool resizable = false;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool visible = true;
    bool decorations = false;
    bool transparent = true;
    bool shadow = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool private_storage = false;  // storage (the page's local storage) kept between runs
    bool zoom_hotkeys = false;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // one HTTPS manifest URL
    std::string pubkey;                  // Base64 of a minisign public-key file
};

struct AppConfig {
    std::string product_name = kProductName;
    std::string version_text = kVersion;
    SemVer version;
    std::string identifier = kIdentifier;
    std::vector<MainWindowConfig> windows;
    std::string csp = kContentSecurityPolicy;
    std::string asset_scope = kAssetScope;
    UpdaterSettings updater;
};

struct WindowIcon {
    int width = 32;
    int height = 32;
    std::vector<std::uint8_t> rgba;  // width x height x 4 bytes, rows top to bottom
};

struct AppContext {
    AppConfig config;
    WindowIcon icon;
    const CommandAllowList* allow_list = nullptr;
    const AssetTable* assets = nullptr;
};

struct ConfigError {
    std::string message;
};

// Builds the context around the given page files. Fails only on a compiled-in value that does
// not parse.
Result<AppContext, ConfigError> build_app_context(const AssetTable& assets);

// The window's and taskbar button's icon: the product tile (a blue gradient square with rounded
// corners), drawn at 32 x 32.
WindowIcon default_window_icon();

// The build's update settings (compiled in from the build options).
UpdaterSettings default_updater_settings();

}  // namespace vx::config
