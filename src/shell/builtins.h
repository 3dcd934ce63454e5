#pragma once

// The shell's own command families that the page uses: app (version and names), window (drag,
// toggle-maximise and the cheap queries), resources (close) and process (exit, restart).
// Every other granted command of these families answers "Command {} not found".

#include "shell/shell.h"

#include <memory>
#include <vector>

namespace vx::shell {

// app, window, resources: always present.
std::vector<std::unique_ptr<Plugin>> make_builtin_plugins();
// The process family; the program adds it explicitly.
std::unique_ptr<Plugin> make_process_plugin();

inline constexpr const char* kShellVersion = "0.1.0";

}  // namespace vx::shell
