#pragma once

// Finding the program a child runs, as execvp would, but before fork (the search allocates).

#include "common/child_process.h"

#include <filesystem>
#include <string>

namespace vx {

// A name holding a slash as it is; a bare name looked up in PATH (or the system's default list
// when PATH is unset or empty). A program not found is ENOENT's text.
[[nodiscard]] Result<std::string, ChildError> resolve_program(const std::filesystem::path& program);

}  // namespace vx
