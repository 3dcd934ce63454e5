#pragma once

// The updater family ("plugin:updater|..."): check the manifest at the configured HTTPS endpoint,
// download the release with progress on a channel, check its minisign signature against the
// configured key before anything is touched, and hand it to the system: on Linux the release is
// the program's executable, which it replaces atomically (the page then asks for a restart); on
// Windows it is the signed installer, which is started silently and detached, asked to start the
// new program when it is done, and the program then ends so that the installer can replace it
// (the page's call is left unanswered).
//
// The manifest is read in update_manifest.h, the transfers in update_fetch.h, the signature and
// the version it names are checked in update_signature.h.
//
// Commands and answers:
//   check {}                               -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download {onEvent, rid}                -> the resource id of the downloaded bytes
//   install {updateRid, bytesRid}          -> null
//   download_and_install {onEvent, rid}    -> null
// Progress on onEvent: {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}} per chunk, {"event":"Finished"}, then the end notice.

#include "common/result.h"
#include "config/app_config.h"
#include "shell/shell.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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

}  // namespace vx::shell
