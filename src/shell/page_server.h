#pragma once

// Answers the web view's requests for the page's origin from the embedded page files. Unknown
// paths fall back to the document (the page is a single-page application); every document gets
// the configured content security policy plus the page scripts' hashes.

#include "config/asset_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::shell {

inline constexpr const char* kPageScheme = "vistrel";
inline constexpr const char* kPageOrigin = "vistrel://localhost";

struct PageResponse {
    int status = 200;
    std::string body;
    std::string content_type;
    std::optional<std::string> csp;  // the Content-Security-Policy header, documents only
    std::string path;                // the table key that answered
};

class PageServer {
public:
    PageServer(const config::AssetTable* assets, std::string csp);
    // `path` is the request's path as the web view gives it (percent escapes not yet decoded).
    PageResponse serve(std::string_view path) const;

private:
    const config::AssetTable* m_assets;
    std::string m_csp;
};

// "/a%2Db/" -> "a-b": one trailing "/" removed, escapes decoded, ill-formed UTF-8 replaced.
std::string normalise_request_path(std::string_view raw);
std::string content_type_for(std::string_view path);

// Adds sources to a policy: "script-src" (created when missing) gets 'self' unless present, then
// the nonces, then the hashes; the same for "style-src". Directives keep their order.
std::string build_csp(std::string_view policy, const std::vector<std::string>& script_nonces,
                      const std::vector<std::string>& script_hashes, const std::vector<std::string>& style_nonces,
                      const std::vector<std::string>& style_hashes);

}  // namespace vx::shell
