#pragma once

// The check a downloaded release passes before anything is touched: its minisign signature
// against the configured key, and the version the signature's trusted comment names. That comment
// must name the offered version as one of its blank-separated words ("vistrel 1.2.0"), as its
// only version, so a signature of an older release cannot be offered under a newer number.

#include "common/result.h"
#include "config/semver.h"
#include "shell/update_manifest.h"

#include <string>
#include <string_view>

namespace vx::shell {

// `pubkey_setting` is the updater's "pubkey" setting (the Base64 of a minisign public-key file).
Result<void, std::string> verify_release(std::string_view pubkey_setting, const Release& release,
                                         std::string_view bytes, const config::SemVer& current);

// The version the signed trusted comment names must be the offered one and newer than `current`.
Result<void, std::string> check_signed_version(std::string_view trusted_comment, const config::SemVer& offered,
                                               const config::SemVer& current);

}  // namespace vx::shell
