#pragma once

// Replacing the running program with a fresh start of its executable (the process family's
// restart, after an update replaced the file).

#include <filesystem>
#include <string>

namespace vx::shell {

// The running program's executable file, as the system names it; empty when it cannot be told.
std::filesystem::path running_executable();

// Marks every descriptor past standard error close-on-exec, so the new program starts with only
// its three standard streams whatever the libraries opened, then executes `executable` with no
// arguments and the current environment. Returns only on failure, with the system's reason.
[[nodiscard]] std::string replace_process(const std::filesystem::path& executable);

}  // namespace vx::shell
