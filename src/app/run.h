#pragma once

#include "config/app_config.h"
#include "shell/shell.h"

#include <memory>

namespace vx::app {

// The program: logging, the shell with its plugins and hooks, the context built on its own
// thread, then the event loop. Returns the process exit status (101 on fatal start-up errors).
int run();

// The last steps of run(): turns the accessibility switch on for the program's life, builds the
// shell from `builder` on `backend` (the web-view one when null) and runs it. The switch is put
// back when this returns and also before a restart replaces the process.
int run_shell(shell::Shell::Builder& builder, config::AppContext context,
              std::unique_ptr<shell::Backend> backend = nullptr);

}  // namespace vx::app
