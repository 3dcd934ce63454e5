#pragma once

// The manifest the updater reads at its endpoint:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig>"},
//                  "windows-x86_64": {...}}}
// A release is offered only when its version is strictly newer than the running one.

#include "common/json.h"
#include "common/result.h"
#include "config/semver.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // the .minisig text
    ordered_json raw;
};

// Nothing when the manifest's release is not newer than `current`.
Result<std::optional<Release>, std::string> parse_manifest(std::string_view text, const std::string& platform,
                                                           const config::SemVer& current);

}  // namespace vx::shell
