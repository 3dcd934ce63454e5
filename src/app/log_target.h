#pragma once

// The log target of the program's own lines (start-up, commands, recovery, shutdown).

namespace vx::app {

inline constexpr const char* kAppLogTarget = "vistrel_app_lib";

}  // namespace vx::app
