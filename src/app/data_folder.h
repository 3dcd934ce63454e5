#pragma once

// The data folder as start-up takes it, before the window exists: the folder made, its lock
// taken and the store opened and read through, so that a failure is told in a dialog and no empty
// window waits meanwhile (a locked database is waited for up to the store's busy time-out).

#include "common/result.h"
#include "store/store.h"
#include "system/file_lock.h"

#include <filesystem>
#include <string>

namespace vx::app {

inline constexpr const char* kDatabaseFileName = "vistrel.db";

struct OpenedDataFolder {
    std::filesystem::path dir;
    system::FileLock lock;
    store::Store store;
};

// The data folder named by `identifier`, locked for the rest of the process, and its database,
// created or brought to this version's schema and checked to be readable. Each failure is told to
// the user (standard error and a dialog, or the second copy's message) and gives the exit status
// to end with. A failure changes no file.
Result<OpenedDataFolder, int> open_data_folder(const std::string& identifier);

}  // namespace vx::app
