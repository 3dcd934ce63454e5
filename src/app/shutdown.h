#pragma once

// Shutdown when a window is destroyed: signal the background threads, stop and submit a recording
// that still runs (as Stop would), then give the upload worker a bounded time to end before the
// shell ends the process. A termination signal closes the window (app/stop_signals.h), so it ends
// the program the same way.
//
// The path here: the shell's back end reports WindowEvent::Destroyed once the window has gone
// (AppCore::on_window_event, from the back ends under shell/platform/) to the listener run()
// registers (app/run.cpp); it runs on the main thread and blocks the loop until it returns, and the
// shell then ends its loop, the last window gone (AppCore::on_window_gone), and run() returns.

#include "app/app_state.h"
#include "shell/shell.h"

#include <chrono>
#include <memory>

namespace vx::app {

inline constexpr std::chrono::milliseconds kWorkerWindDown{5000};
// How long shutdown waits for a running recording to be stopped and submitted. The stop's own
// steps are bounded well below it (the encoder's end about 3 s, the check of its file 10 s).
inline constexpr std::chrono::milliseconds kRecordingStopBudget{20000};

// The window-event listener. Only the destruction of a window does anything.
void on_window_destroyed(shell::AppHandle& app, shell::Window& window, shell::WindowEvent event);

// The same with the state and the waits given (tests shorten them). A recording stop that overruns
// its budget is left running on a thread that shares ownership of the state, so the state (and the
// Recorder in it) lives until that stop has ended, however long after the shell it runs.
void shutdown_on_destroy(const std::shared_ptr<AppState>& state, shell::WindowEvent event,
                         std::chrono::milliseconds wait = kWorkerWindDown,
                         std::chrono::milliseconds stop_budget = kRecordingStopBudget);

}  // namespace vx::app
