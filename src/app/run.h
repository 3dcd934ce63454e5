#pragma once

#include "config/app_config.h"
#include "shell/shell.h"

#include <functional>
#include <memory>

namespace vx::app {

// The program: logging, the shell with its plugins and hooks, the context built on its own
// thread, then the event loop. Returns the process exit status (101 on fatal start-up errors).
int run();

// Builds the shell from `builder` on `backend` (the web-view one when null) and runs it, with the
// accessibility switch turned on while it runs; a shell that cannot be built is told to the user.
// The switch is put back when this returns and also before a restart replaces the process. A
// termination signal before the event loop runs ends start-up where it is (status 0; a start-up
// dialog being shown is closed, and its failure's status stands).
int run_shell(shell::Shell::Builder& builder, config::AppContext context,
              std::unique_ptr<shell::Backend> backend = nullptr);

// Runs the setup step given to it; the end-to-end host wraps it to report its outcome.
using SetupWrapper = std::function<Result<void, std::string>(shell::AppHandle&, const shell::SetupHook&)>;

// run_shell on the program's data folder, with setup as the setup step: the shell is built first
// (a build that cannot show a window makes nothing), then the data folder is opened and locked and
// its database read (open_data_folder), and only then the window made and setup run on that
// folder. A failure on the way is told to the user and ends the program with its exit status.
int run_on_data_folder(shell::Shell::Builder& builder, config::AppContext context, SetupWrapper wrap = {});

}  // namespace vx::app
