#pragma once

// The setup step the shell runs once its window exists: the data folder and the application
// state. The store, capture, recorder, sign-in and upload parts join it with their subsystems.

#include "common/result.h"
#include "shell/shell.h"

#include <string>

namespace vx::app {

Result<void, std::string> setup(shell::AppHandle& app);

}  // namespace vx::app
