#pragma once

// The updater family ("plugin:updater|..."): check the manifest at the configured HTTPS endpoint,
// download the release with progress on a channel, check its minisign signature against the
// configured key before anything is touched, and hand it to the system: on Linux the release is
// the program's executable, which it replaces atomically (the page then asks for a restart); on
// Windows it is the signed installer, which is started silently and detached, asked to start the
// new program when it is done, and the program then ends so that the installer can replace it
// (the page's call is left unanswered).
//
// Manifest: {"version": "1.2.0", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//            "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig>"},
//                          "windows-x86_64": {...}}}
// A release is offered only when its version is strictly newer than the running one, and
// installed only when the trusted comment of its signature names that same version as one of its
// blank-separated words ("vistrel 1.2.0"), which must be the comment's only version.
// The manifest and the download are read up to a cap each; a transfer past it ends at once.
//
// Commands and answers:
//   check {}                               -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download {onEvent, rid}                -> the resource id of the downloaded bytes
//   install {updateRid, bytesRid}          -> null
//   download_and_install {onEvent, rid}    -> null
// Progress on onEvent: {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}} per chunk, {"event":"Finished"}, then the end notice.

#include "common/json.h"
#include "common/result.h"
#include "config/app_config.h"
#include "shell/shell.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vx::shell {

// The manifest's key for this build's releases: "linux-x86_64" or "windows-x86_64" (one
// definition per OS).
extern const char* const kUpdatePlatform;

struct UpdaterOptions {
    std::string ca_file;           // extra trust anchors for the HTTPS peers (tests)
    std::filesystem::path target;  // the file an install replaces; the running executable when empty
    std::string platform = kUpdatePlatform;
    // The program is tens of megabytes; a manifest is a few hundred bytes.
    std::uint64_t max_download_bytes = std::uint64_t{256} << 20;
    std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
};

std::unique_ptr<Plugin> make_updater_plugin(config::UpdaterSettings settings, UpdaterOptions options = {});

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

// The version the signed trusted comment names must be the offered one and newer than `current`.
Result<void, std::string> check_signed_version(std::string_view trusted_comment, const config::SemVer& offered,
                                               const config::SemVer& current);

// The system's side of an install (one implementation per OS).
//
// Asked before anything is downloaded: whether this copy can update itself. On Linux a copy whose
// folder the user cannot write, or that lies in the package manager's part of the system, is
// refused with a text that says how to update it instead; nothing is fetched or touched.
Result<void, std::string> check_install_target(const std::filesystem::path& target);

enum class HandOver {
    Replaced,          // `target` holds the new release; a restart starts it
    InstallerStarted,  // the release's installer runs on its own; the program must end for it
};
// Linux: replaces `target` with `bytes` in one rename beside it, keeping its permissions; on any
// failure the old file stays as it was. Windows: writes the installer to a new temporary file and
// starts it detached, inheriting no handle, to install silently and then start the installed
// program ("/S /RELAUNCH").
Result<HandOver, std::string> hand_over_update(const std::filesystem::path& target, std::string_view bytes);

struct HttpOptions {
    std::string ca_file;
    // A longer answer ends the transfer with an error as soon as it is known to be longer.
    std::uint64_t max_body_bytes = std::uint64_t{1} << 20;
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    std::function<void(std::size_t chunk)> on_chunk;
};
struct HttpResult {
    long status = 0;
    std::string body;
};
// A GET over HTTPS only, with connect and stall limits.
Result<HttpResult, std::string> https_get(const std::string& url, const HttpOptions& options);

}  // namespace vx::shell
