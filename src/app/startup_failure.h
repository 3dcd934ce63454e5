#pragma once

// What the user is told when the program cannot start: the line on standard error (the fatal text
// a developer or a script reads) and a dialog in plain words, since a program started from the
// desktop's menu has no terminal. Each dialog says what failed, the file or folder concerned, the
// system's reason with advice that fits it, and what became of the disk: start-up removes again
// what it made before the failure, so each says that nothing was changed.

#include "app/message_dialog.h"
#include "store/store_error.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace vx::app {

// The exit status of a program that could not start.
inline constexpr int kStartupFailureStatus = 101;

struct StartupFailure {
    std::string stderr_line;
    DialogText dialog;
};

// The data folder's place is unknown (no home folder); `cause` is the system's reason.
StartupFailure data_folder_unknown(const std::string& cause);
// The data folder (or one of its parents) cannot be created, or a file stands in its place.
// `out_of_file_entries`: the disk has room for data but none for another file.
StartupFailure data_folder_not_created(const std::filesystem::path& folder, const std::error_code& cause,
                                       bool out_of_file_entries = false);
// The data folder's lock file cannot be opened or locked (other than by another copy); `message`
// is the lock's own account of it.
StartupFailure data_folder_not_locked(const std::filesystem::path& folder, const std::string& message,
                                      const std::error_code& cause, bool out_of_file_entries = false);
// Something other than a file (a folder) stands where the database should be.
StartupFailure database_not_a_file(const std::filesystem::path& database, bool is_a_folder);
// The database cannot be opened, read or brought to this version's schema. `existed`: the file
// was there before this start (when it was not, start-up has removed what it made).
StartupFailure database_not_opened(const std::filesystem::path& database, const store::StoreError& error,
                                   bool existed = true);
// The window cannot be made (the shell's own reason, such as a build without a web view).
StartupFailure shell_not_built(const std::string& cause);
// The compiled-in configuration cannot be built.
StartupFailure context_not_built(const std::string& cause);

// Writes the line to standard error, logs it, shows the dialog and waits until it is closed.
// Returns kStartupFailureStatus.
int report_startup_failure(const StartupFailure& failure);

}  // namespace vx::app
