#pragma once

// The one state object the commands read, registered with the shell by setup.

#include "common/poison_mutex.h"
#include "common/shutdown_signal.h"
#include "common/thread.h"

#include <filesystem>
#include <optional>

namespace vx::app {

struct AppState {
    std::filesystem::path sessions_dir;  // <data folder>/sessions, created by the recorder
    std::filesystem::path db_path;       // <data folder>/vistrel.db
    ShutdownSender shutdown;             // set to true when the window is destroyed
    // The upload worker's thread; empty when it could not be started. Shutdown takes it out.
    PoisonMutex<std::optional<Thread>> upload_worker;
};

}  // namespace vx::app
