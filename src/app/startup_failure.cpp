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

constexpr const char* kNothingChanged = "Nothing on the disk was changed.";

// What to do about a file or folder the system would not make in `folder`, for the reason it gave.
std::string advice(const std::error_code& cause, bool out_of_file_entries, const fs::path& folder) {
    if (cause == std::errc::no_space_on_device) {
        if (out_of_file_entries)
            return "The disk has room for more data but none for another file: it holds as many files as it "
                   "can. Delete files you no longer need from it, then start Vistrel again.";
        return "The disk is full. Free some space on it, then start Vistrel again.";
    }
    if (cause == std::errc::read_only_file_system)
        return "The disk is read-only. Make it writable, then start Vistrel again.";
    if (cause == std::errc::permission_denied || cause == std::errc::operation_not_permitted)
        return fmt::format(
            "Your user account may not write to the folder {}. Give it that permission, then "
            "start Vistrel again.",
            quoted(folder));
    return fmt::format(
        "Make sure the disk is not read-only and that you may write to the folder {}, then start "
        "Vistrel again.",
        quoted(folder));
}

}  // namespace

StartupFailure data_folder_unknown(const std::string& cause) {
    return failure(std::string(kSetupFailedPrefix) + "unknown path", "Vistrel cannot find its data folder.",
                   fmt::format("The folder for your recordings and their database could not be found ({}). "
                               "Vistrel keeps them in your user account's application data folder; start Vistrel "
                               "again once that is mended. {}",
                               cause, kNothingChanged));
}

StartupFailure data_folder_not_created(const fs::path& folder, const std::error_code& cause, bool out_of_file_entries) {
    const std::string reason = cause.message();
    std::string what_to_do;
    if (cause == std::errc::file_exists || cause == std::errc::not_a_directory)
        what_to_do = fmt::format(
            "A file has the name of that folder or of a folder that holds it. Move or rename "
            "that file, then start Vistrel again.");
    else
        what_to_do = advice(cause, out_of_file_entries, folder.parent_path());
    return failure(std::string(kSetupFailedPrefix) + reason, "Vistrel cannot create its data folder.",
                   fmt::format("The folder {} could not be created: {}. Vistrel keeps your recordings and their "
                               "database there. {} {}",
                               quoted(folder), reason, what_to_do, kNothingChanged));
}

StartupFailure data_folder_not_locked(const fs::path& folder, const std::string& message, const std::error_code& cause,
                                      bool out_of_file_entries) {
    const std::string what_to_do =
        cause == std::errc::is_a_directory
            ? "A folder stands where Vistrel keeps the lock file that keeps a second copy away. Move or rename "
              "it, then start Vistrel again."
            : advice(cause, out_of_file_entries, folder);
    return failure("cannot lock the data folder: " + message, "Vistrel cannot use its data folder.",
                   fmt::format("The folder {} could not be locked for this copy of Vistrel: {}. {} {}", quoted(folder),
                               message, what_to_do, kNothingChanged));
}

StartupFailure database_not_a_file(const fs::path& database, bool is_a_folder) {
    const char* what = is_a_folder ? "a folder" : "not a file";
    return failure(
        fmt::format("{}the database {} is {}", kSetupFailedPrefix, path_to_utf8(database), what),
        "Vistrel cannot open its database.",
        fmt::format("Where Vistrel keeps its database file, {} is {}. {} Move or rename it, and Vistrel starts "
                    "with a new, empty database; or put the database file back in its place. The recordings in "
                    "the folder {} are not touched.",
                    quoted(database), what, kNothingChanged, quoted(database.parent_path())));
}

StartupFailure database_not_opened(const fs::path& database, const store::StoreError& error, bool existed) {
    using Condition = store::StoreError::FileCondition;
    const std::string file = quoted(database);
    const std::string folder = quoted(database.parent_path());
    const std::string& cause = error.cause();
    const char* left = existed ? "The file was left as it is." : kNothingChanged;
    std::string heading;
    std::string body;
    switch (error.file_condition()) {
    case Condition::Locked:
        heading = "Vistrel's database is locked by another program.";
        body = fmt::format(
            "The database {} stayed locked by another program for {} seconds ({}), so Vistrel "
            "could not read it. {} Close the other program that has it "
            "open (a database browser or a backup tool, for example), then start Vistrel again.",
            file, store::kBusyTimeoutMs / 1000, cause, left);
        break;
    case Condition::NotADatabase:
    case Condition::Damaged:
        heading = error.file_condition() == Condition::Damaged ? "Vistrel's database is damaged."
                                                               : "Vistrel's database cannot be read.";
        body = fmt::format(
            "The database {} cannot be read ({}). {} Put back a copy of "
            "it if you have one; or move it out of the folder {}, and Vistrel starts with a new, "
            "empty database. The recordings in the folder are not touched.",
            file, cause, left, folder);
        break;
    case Condition::ReadOnly:
    case Condition::CannotOpen:
        heading = "Vistrel cannot open its database.";
        body = fmt::format(
            "The database {} could not be opened for writing ({}). {} "
            "Make sure the disk is not read-only and that you may write to the file and to the "
            "folder {}, then start Vistrel again.",
            file, cause, left, folder);
        break;
    case Condition::DiskFull:
        heading = "The disk that holds Vistrel's database is full.";
        body = fmt::format(
            "The database {} could not be prepared ({}). {} Free some "
            "space on that disk, then start Vistrel again.",
            file, cause, left);
        break;
    case Condition::Other:
        heading = "Vistrel cannot open its database.";
        body = fmt::format(
            "The database {} could not be opened ({}). {} Start Vistrel "
            "again; if this message comes back, move the file out of the folder {} to start with "
            "a new, empty database.",
            file, cause, left, folder);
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
