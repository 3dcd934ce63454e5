#pragma once

// Finds the helper programs ("ffmpeg", "ffprobe") the program ships beside its executable.

#include <filesystem>
#include <optional>
#include <string>

namespace vx::app {

// The regular file `name` in `folder`; else the first regular file (in listing order) whose name
// is `name` followed by "-" and anything; else the bare name, left to the program search path.
// Folders never count, so "ffmpeg-docs/" beside the program is passed over.
std::filesystem::path resolve_sidecar_in(const std::optional<std::filesystem::path>& folder, const std::string& name);

// The same in the running executable's folder.
std::filesystem::path resolve_sidecar(const std::string& name);

}  // namespace vx::app
