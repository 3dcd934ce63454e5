#pragma once

// Small operating-system services shared by several modules. One implementation per OS under
// platform/linux and platform/windows.

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vx::platform {

struct PlatformError {
    std::string message;
};

// The per-user data folder of the program: $XDG_DATA_HOME (else $HOME/.local/share) on Linux,
// the roaming AppData folder on Windows, joined with the identifier. Not created here.
Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier);

// The folder holding the running executable.
Result<std::filesystem::path, PlatformError> executable_dir();

// Bytes available to this user on the volume holding `path`.
Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path);

// Hands the URL to the system's launcher (default browser) without waiting for it.
Result<void, PlatformError> open_url(const std::string& url);

// "linux" or "windows": the session's `os`.
const char* os_name();

}  // namespace vx::platform
