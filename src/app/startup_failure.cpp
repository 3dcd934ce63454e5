#include "app/startup_failure.h"

#include "common/file_path.h"
#include "common/log.h"
#include "store/store.h"

#include <fmt/format.h>

#include <iostream>

namespace vx::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Vistrel";
// The shell's fatal text for a failed setup step, kept for whoever reads standard error.
constexpr const char* kSetupFailedPrefix = "Failed to setup app: error encountered during setup hook: ";

StartupFailure failure(std::string stderr_line, std::string heading, std::string body) {
    return StartupFailure{std::move(stderr_line),
                          DialogText{kTitle, std::move(heading), std::move(body), DialogIcon::Error}};
}

std::string quoted(const fs::path& path) { return "\u201c" + path_to_utf8(path) + "\u201d"; }

}  // namespace

StartupFailure data_folder_unknown(const std::string& cause) {
    return failure(std::string(kSetupFailedPrefix) + "unknown path", "Vistrel cannot find its data folder.",
                   fmt::format("The folder for your recordings and their database could not be found ({}). "
                               "Vistrel keeps them in your user account's application data folder; make sure "
                               "your account has a home folder, then start Vistrel again.",
                               cause));
}

StartupFailure data_folder_not_created(const fs::path& folder, const std::string& cause) {
    return failure(std::string(kSetupFailedPrefix) + cause, "Vistrel cannot create its data folder.",
                   fmt::format("The folder {} could not be created: {}. Vistrel keeps your recordings and their "
                               "database there. Make sure the disk is not read-only, that you may write to the "
                               "folder {}, and that no file has the folder's name, then start Vistrel again.",
                               quoted(folder), cause, quoted(folder.parent_path())));
}

StartupFailure data_folder_not_locked(const fs::path& folder, const std::string& cause) {
    return failure("cannot lock the data folder: " + cause, "Vistrel cannot use its data folder.",
                   fmt::format("The folder {} could not be locked for this copy of Vistrel: {}. Make sure the disk "
                               "is not read-only and that you may write to this folder, then start Vistrel again. "
                               "Nothing in the folder was changed.",
                               quoted(folder), cause));
}

StartupFailure database_not_opened(const fs::path& database, const store::StoreError& error) {
    using Condition = store::StoreError::FileCondition;
    const std::string file = quoted(database);
    const std::string folder = quoted(database.parent_path());
    const std::string& cause = error.cause();
    std::string heading;
    std::string body;
    switch (error.file_condition()) {
    case Condition::Locked:
        heading = "Vistrel's database is locked by another program.";
        body = fmt::format(
            "The database {} stayed locked by another program for {} seconds ({}), so Vistrel "
            "could not read it. The file was left as it is. Close the other program that has it "
            "open (a database browser or a backup tool, for example), then start Vistrel again.",
            file, store::kBusyTimeoutMs / 1000, cause);
        break;
    case Condition::NotADatabase:
    case Condition::Damaged:
        heading = error.file_condition() == Condition::Damaged ? "Vistrel's database is damaged."
                                                               : "Vistrel's database cannot be read.";
        body = fmt::format(
            "The database {} cannot be read ({}). The file was left as it is. Put back a copy of "
            "it if you have one; or move it out of the folder {}, and Vistrel starts with a new, "
            "empty database. The recordings in the folder are not touched.",
            file, cause, folder);
        break;
    case Condition::ReadOnly:
    case Condition::CannotOpen:
        heading = "Vistrel cannot open its database.";
        body = fmt::format(
            "The database {} could not be opened for writing ({}). The file was left as it is. "
            "Make sure the disk is not read-only and that you may write to the file and to the "
            "folder {}, then start Vistrel again.",
            file, cause, folder);
        break;
    case Condition::DiskFull:
        heading = "The disk that holds Vistrel's database is full.";
        body = fmt::format(
            "The database {} could not be prepared ({}). The file was left as it is. Free some "
            "space on that disk, then start Vistrel again.",
            file, cause);
        break;
    case Condition::Other:
        heading = "Vistrel cannot open its database.";
        body = fmt::format(
            "The database {} could not be opened ({}). The file was left as it is. Start Vistrel "
            "again; if this message comes back, move the file out of the folder {} to start with "
            "a new, empty database.",
            file, cause, folder);
        break;
    }
    return failure(std::string(kSetupFailedPrefix) + error.text(), std::move(heading), std::move(body));
}

StartupFailure shell_not_built(const std::string& cause) {
    return failure("error while running Vistrel: " + cause, "Vistrel cannot open its window.",
                   fmt::format("{}. Nothing was recorded or changed. This copy of Vistrel cannot show its window "
                               "here; install a complete build of Vistrel.",
                               cause));
}

StartupFailure context_not_built(const std::string& cause) {
    return failure("the generated application context failed during creation" + (cause.empty() ? "" : ": " + cause),
                   "Vistrel cannot start.",
                   fmt::format("Its built-in settings could not be read{}. Nothing was recorded or changed; "
                               "install Vistrel again.",
                               cause.empty() ? std::string() : " (" + cause + ")"));
}

int report_startup_failure(const StartupFailure& failure) {
    std::cerr << failure.stderr_line << std::endl;
    log::error("vistrel_app_lib", "start-up failed", {{"error", failure.stderr_line}});
    show_message_dialog(failure.dialog);
    return kStartupFailureStatus;
}

}  // namespace vx::app
