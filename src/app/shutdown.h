#pragma once

// Shutdown when a window is destroyed: signal the background threads, then give the upload worker
// a bounded time to end before the shell ends the process.

#include "app/app_state.h"
#include "shell/shell.h"

#include <chrono>

namespace vx::app {

inline constexpr std::chrono::milliseconds kWorkerWindDown{5000};

// The window-event listener. Only the destruction of a window does anything.
void on_window_destroyed(shell::AppHandle& app, shell::Window& window, shell::WindowEvent event);

// The same with the state and the wait given (tests shorten the wait).
void shutdown_on_destroy(AppState* state, shell::WindowEvent event, std::chrono::milliseconds wait = kWorkerWindDown);

}  // namespace vx::app
