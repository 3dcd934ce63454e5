#pragma once

// The command dispatcher: the program's twenty commands by exact name, their arguments decoded by
// key in declared order, inline bodies answered before it returns, task bodies answered when they
// finish. Every call it takes is answered exactly once.

#include "common/result.h"
#include "shell/shell.h"

#include <functional>
#include <string>

namespace vx::app {

struct DispatcherOptions {
    // The system's URL launcher: hands the URL over and reports an error text on failure.
    std::function<Result<void, std::string>(const std::string&)> launch_url;
};

// The launcher of the platform.
DispatcherOptions default_dispatcher_options();

shell::CommandHook make_invoke_handler(DispatcherOptions options = default_dispatcher_options());

// The answer of a command whose subsystem is not part of this build yet.
std::string not_available_text(const std::string& command);

}  // namespace vx::app
