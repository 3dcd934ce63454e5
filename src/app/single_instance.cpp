#include "app/single_instance.h"

#include "common/log.h"

#include <fmt/format.h>

#include <iostream>
#include <system_error>
#include <thread>

namespace vx::app {

namespace fs = std::filesystem;

Result<platform::FileLock, InstanceRefusal> lock_data_folder(const fs::path& data_dir,
                                                             std::chrono::milliseconds grace) {
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error) return fail(InstanceRefusal{101, error.message(), std::nullopt});
    const auto give_up = std::chrono::steady_clock::now() + grace;
    for (;;) {
        auto lock = platform::lock_file(data_dir / kLockFileName);
        if (lock) return std::move(*lock);
        if (!lock.error().held_elsewhere)
            return fail(InstanceRefusal{101, "cannot lock the data folder: " + lock.error().message, std::nullopt});
        if (std::chrono::steady_clock::now() >= give_up)
            return fail(InstanceRefusal{kAlreadyRunningStatus, lock.error().message, lock.error().holder_pid});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Result<std::optional<platform::FileLock>, int> claim_data_folder(const std::string& identifier) {
    auto data_dir = platform::data_dir(identifier);
    if (!data_dir) return std::optional<platform::FileLock>();
    auto lock = lock_data_folder(*data_dir, std::chrono::seconds(2));
    if (lock) return std::optional<platform::FileLock>(std::move(*lock));
    const InstanceRefusal& refusal = lock.error();
    if (refusal.exit_status != kAlreadyRunningStatus) {
        // The folder itself is unusable; setup reports it the way it reports such folders.
        std::error_code error;
        if (!fs::is_directory(*data_dir, error)) return std::optional<platform::FileLock>();
        std::cerr << refusal.message << std::endl;
        return fail(refusal.exit_status);
    }
    const std::string holder = refusal.holder_pid ? fmt::format(" (process {})", *refusal.holder_pid) : "";
    std::cerr << kAlreadyRunningText << holder << " with the data folder " << data_dir->string() << "; this copy exits"
              << std::endl;
    log::warn("vistrel_app_lib", "another copy holds the data folder; exiting",
              {{"path", data_dir->string()}, {"error", refusal.message}});
    show_already_running(
        fmt::format("Only one copy of Vistrel can use its data folder ({}) at a time. "
                    "The window that is open already comes to the front when this message is closed.",
                    data_dir->string()));
    if (refusal.holder_pid) platform::bring_window_forward(*refusal.holder_pid);
    return fail(kAlreadyRunningStatus);
}

}  // namespace vx::app
