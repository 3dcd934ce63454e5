#pragma once

// Where the program's files live on this system. One implementation per OS under
// platform/linux and platform/windows.

#include "common/result.h"
#include "system/platform_error.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vx::system {

// The per-user data folder of the program: $XDG_DATA_HOME (else $HOME/.local/share) on Linux,
// the roaming AppData folder on Windows, joined with the identifier. Not created here.
Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier);

// The folder holding the running executable.
Result<std::filesystem::path, PlatformError> executable_dir();

// Bytes available to this user on the volume holding `path`.
Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path);

// True when the volume holding `path` has room for more bytes but no more files (every file entry
// of a Linux file system in use); false where it has, or where the system keeps no such count.
bool out_of_file_entries(const std::filesystem::path& path);

}  // namespace vx::system
