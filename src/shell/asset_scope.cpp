#include "shell/asset_scope.h"

#include "shell/page_server.h"

#include <string>
#include <system_error>

namespace vx::shell {

AssetScope::AssetScope(std::string_view pattern, const std::filesystem::path& app_data) {
    std::string text(pattern);
    const std::string var = "$APPDATA";
    // UTF-8 throughout: on Windows string() would give the ANSI code page's form of the folder.
    const auto app_data_u8 = app_data.u8string();
    if (text.rfind(var, 0) == 0) text = std::string(app_data_u8.begin(), app_data_u8.end()) + text.substr(var.size());
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "/**") == 0) {
        m_recursive = true;
        text.resize(text.size() - 3);
    } else if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/*") == 0) {
        text.resize(text.size() - 2);
    } else {
        return;  // only folder patterns are used by this program
    }
    m_root = std::filesystem::path(std::u8string(text.begin(), text.end()));
    m_valid = m_root.is_absolute();
}

std::optional<std::filesystem::path> AssetScope::resolve(std::string_view request_path) const {
    if (!m_valid) return std::nullopt;
    // normalise_request_path drops the leading "/"; the asset path is absolute. A Windows path
    // ("C:\...") is absolute as it stands, a Linux one gets its "/" back. The text is UTF-8.
    const std::string decoded = normalise_request_path(request_path);
    std::filesystem::path wanted(std::u8string(decoded.begin(), decoded.end()));
    if (!wanted.is_absolute()) wanted = std::filesystem::path("/") / wanted;
    std::error_code ec;
    auto root = std::filesystem::canonical(m_root, ec);
    if (ec) return std::nullopt;
    auto file = std::filesystem::canonical(wanted, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    auto rel = file.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) return std::nullopt;
    if (!m_recursive && rel.has_parent_path()) return std::nullopt;
    return file;
}

}  // namespace vx::shell
