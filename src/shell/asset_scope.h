#pragma once

// The asset protocol's scope: which local files the page may read through "asset://localhost/<path>".
// A pattern "$APPDATA/sessions/**" allows every file at any depth under the data folder's
// "sessions" and nothing else; paths are resolved (symbolic links followed) before the check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

inline constexpr const char* kAssetScheme = "asset";

class AssetScope {
public:
    AssetScope(std::string_view pattern, const std::filesystem::path& app_data);
    // The file to serve for a request path (percent escapes not yet decoded), or nothing.
    std::optional<std::filesystem::path> resolve(std::string_view request_path) const;

private:
    std::filesystem::path m_root;  // the folder the pattern names, before resolving
    bool m_recursive = false;
    bool m_valid = false;
};

}  // namespace vx::shell
