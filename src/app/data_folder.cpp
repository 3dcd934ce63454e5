#include "app/data_folder.h"

#include "app/single_instance.h"
#include "app/startup_failure.h"
#include "system/folders.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace vx::app {

namespace fs = std::filesystem;

namespace {

// Anything that cannot be looked at counts as there: it is not this start's to remove.
bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// What this start made on the disk, removed again when it cannot go on, so that a failed start
// leaves the disk as it found it.
class MadeOnTheWay {
public:
    // The folders of `dir` that are missing now, which making it will create.
    void folders_of(const fs::path& dir) {
        for (fs::path at = dir; !at.empty() && at != at.root_path() && !exists_here(at); at = at.parent_path())
            m_folders.push_back(at);
    }
    // `path` when it is missing now.
    bool file_if_missing(const fs::path& path) {
        if (exists_here(path)) return false;
        m_files.push_back(path);
        return true;
    }
    // Files first (the lock file while its lock is still held), then the folders, innermost first;
    // a folder something else has put files in meanwhile stays.
    void undo() {
        std::error_code ignored;
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) fs::remove(*it, ignored);
        for (const fs::path& folder : m_folders) fs::remove(folder, ignored);
        m_files.clear();
        m_folders.clear();
    }

private:
    std::vector<fs::path> m_folders;  // innermost first
    std::vector<fs::path> m_files;    // in the order they were made
};

// The nearest folder of `path` that is there, for the disk's counts.
fs::path existing_folder_of(fs::path path) {
    while (!path.empty() && path != path.root_path() && !exists_here(path)) path = path.parent_path();
    return path;
}

}  // namespace

Result<OpenedDataFolder, int> open_data_folder(const std::string& identifier) {
    auto dir = system::data_dir(identifier);
    if (!dir) return fail(report_startup_failure(data_folder_unknown(dir.error().message)));
    MadeOnTheWay made;
    made.folders_of(*dir);
    std::error_code error;
    fs::create_directories(*dir, error);
    if (!error && !fs::is_directory(*dir, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    if (error) {
        // Counted before the undo frees what the start took.
        const bool no_entries = error == std::errc::no_space_on_device &&
                                system::out_of_file_entries(existing_folder_of(*dir));
        made.undo();
        return fail(report_startup_failure(data_folder_not_created(*dir, error, no_entries)));
    }

    made.file_if_missing(*dir / kLockFileName);  // for the undo only
    auto lock = lock_data_folder(*dir, std::chrono::seconds(2));
    if (!lock) {
        // Another copy's lock file is its own, even if it was made just now.
        if (lock.error().exit_status == kAlreadyRunningStatus) return fail(refuse_second_copy(*dir, lock.error()));
        const bool no_entries = lock.error().cause == std::errc::no_space_on_device &&
                                system::out_of_file_entries(*dir);
        made.undo();
        return fail(
            report_startup_failure(data_folder_not_locked(*dir, lock.error().message, lock.error().cause, no_entries)));
    }

    const fs::path database = *dir / kDatabaseFileName;
    if (exists_here(database) && !fs::is_regular_file(database, error)) {
        const bool folder = fs::is_directory(database, error);
        made.undo();
        return fail(report_startup_failure(database_not_a_file(database, folder)));
    }
    const bool existed = !made.file_if_missing(database);
    if (!existed) {
        // The store's journals of a database it made are this start's too.
        // Whether each was missing only matters to the undo, which it has told.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) made.file_if_missing(database.string() + suffix);
    }
    auto store = store::Store::open(database);
    if (store) {
        // A damaged page would otherwise surface later, in the middle of a recording's submit.
        if (auto readable = store->check_readable(); !readable) {
            store = fail(std::move(readable).error());
        } else if (auto writable = store->check_writable(); !writable) {
            // Found now rather than when the first recording's row is written.
            store = fail(std::move(writable).error());
        }
    }
    if (!store) {
        // A store that failed a check has been closed by now, so its files can go.
        const StartupFailure failure = database_not_opened(database, store.error(), existed);
        made.undo();
        return fail(report_startup_failure(failure));
    }
    return OpenedDataFolder{std::move(*dir), std::move(*lock), std::move(*store)};
}

}  // namespace vx::app
