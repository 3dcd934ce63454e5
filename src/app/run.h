#pragma once

namespace vx::app {

// The program: logging, the shell with its plugins and hooks, the context built on its own
// thread, then the event loop. Returns the process exit status (101 on fatal start-up errors).
int run();

}  // namespace vx::app
