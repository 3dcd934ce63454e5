#pragma once

// The system's requests to end the program, turned into the program's own orderly shutdown. On
// Linux these are SIGTERM, SIGHUP and SIGINT (a log-out, `kill`, a service manager, Ctrl+C in the
// terminal); on Windows the console's control events (Ctrl+C, its window closed, log-off, shut-down)
// where the program has a console. The first such request runs `request` once, on a thread of the
// watcher's own (never inside a signal handler); the program passes one that closes its window, so
// the recording is stopped and submitted as when the user closes it. A second request ends the
// process at once. A signal that was ignored when the program started (nohup, a background job of
// a script) stays ignored.

#include "common/result.h"

#include <functional>
#include <memory>
#include <string>

namespace vx::app {

class StopSignals {
public:
    // Installs the handlers and starts the watcher. One at a time per process.
    static Result<std::unique_ptr<StopSignals>, std::string> install(std::function<void()> request);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Puts the handlers found at install back and ends the watcher.
    ~StopSignals();

    struct Impl;

private:
    explicit StopSignals(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vx::app
