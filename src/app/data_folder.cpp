#include "app/data_folder.h"

#include "app/single_instance.h"
#include "app/startup_failure.h"
#include "system/folders.h"

#include <chrono>
#include <system_error>

namespace vx::app {

namespace fs = std::filesystem;

Result<OpenedDataFolder, int> open_data_folder(const std::string& identifier) {
    auto dir = system::data_dir(identifier);
    if (!dir) return fail(report_startup_failure(data_folder_unknown(dir.error().message)));
    std::error_code error;
    fs::create_directories(*dir, error);
    if (!error && !fs::is_directory(*dir, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    if (error) return fail(report_startup_failure(data_folder_not_created(*dir, error.message())));

    auto lock = lock_data_folder(*dir, std::chrono::seconds(2));
    if (!lock) {
        if (lock.error().exit_status == kAlreadyRunningStatus) return fail(refuse_second_copy(*dir, lock.error()));
        return fail(report_startup_failure(data_folder_not_locked(*dir, lock.error().message)));
    }

    const fs::path database = *dir / kDatabaseFileName;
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
    if (!store) return fail(report_startup_failure(database_not_opened(database, store.error())));
    return OpenedDataFolder{std::move(*dir), std::move(*lock), std::move(*store)};
}

}  // namespace vx::app
