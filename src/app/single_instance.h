#pragma once

// One program per data folder: a copy holds the lock on "vistrel.lock" in the data folder from
// before its store is opened until it ends, so a second copy never opens the store, sweeps the
// upload queue or starts a recorder beside it.

#include "common/result.h"
#include "system/file_lock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace vx::app {

inline constexpr const char* kLockFileName = "vistrel.lock";
inline constexpr const char* kAlreadyRunningText = "Vistrel is already running";
// The exit status of a copy that found another one running.
inline constexpr int kAlreadyRunningStatus = 1;

struct InstanceRefusal {
    // kAlreadyRunningStatus, or 101 when the lock could not be taken for another reason.
    int exit_status = 101;
    // Why the lock was refused (the system's reason, with the lock file's path where it has one).
    std::string message;
    std::optional<std::uint64_t> holder_pid;
    // The system's reason, for advice that fits it.
    std::error_code cause;
};

// Takes the lock in `data_dir` (created when missing). A copy that is ending (a restart after an
// update starts the new program before the old one has gone) is given `grace` to let go.
Result<system::FileLock, InstanceRefusal> lock_data_folder(const std::filesystem::path& data_dir,
                                                           std::chrono::milliseconds grace);

// Shows `text` to the user in a message box and returns once it is dismissed; does nothing
// where no desktop can be reached.
void show_already_running(const std::string& text);

// Tells the user that another copy holds `data_dir` (a line on standard error, a message box),
// brings that copy's window forward and gives the exit status to end with.
int refuse_second_copy(const std::filesystem::path& data_dir, const InstanceRefusal& refusal);

}  // namespace vx::app
