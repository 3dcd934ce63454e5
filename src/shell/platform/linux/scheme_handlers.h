#pragma once

// The page's two URI schemes in the web view: its own origin "vistrel://localhost", served by the
// page server, and "asset:", the session files inside the asset scope. Main thread only.

#include "shell/asset_scope.h"
#include "shell/page_server.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace vx::shell {

// The page origin with its trailing slash: every page of our own starts with it.
extern const std::string kOriginPrefix;

bool on_page_origin(const char* uri);

// Answers a request of the page scheme from `pages`; one for another host fails.
void serve_page_request(WebKitURISchemeRequest* request, const PageServer& pages);

// Session files for the page, read-only and only inside the asset scope.
void serve_asset_request(WebKitURISchemeRequest* request, const std::optional<AssetScope>& assets);

}  // namespace vx::shell
