#include "app/single_instance.h"

#include "app/message_dialog.h"
#include "app/startup_failure.h"
#include "common/file_path.h"
#include "common/log.h"
#include "system/desktop.h"

#include <fmt/format.h>

#include <iostream>
#include <system_error>
#include <thread>

namespace vx::app {

namespace fs = std::filesystem;

Result<system::FileLock, InstanceRefusal> lock_data_folder(const fs::path& data_dir, std::chrono::milliseconds grace) {
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error) return fail(InstanceRefusal{kStartupFailureStatus, error.message(), std::nullopt, error});
    const auto give_up = std::chrono::steady_clock::now() + grace;
    for (;;) {
        auto lock = system::lock_file(data_dir / kLockFileName);
        if (lock) return std::move(*lock);
        if (!lock.error().held_elsewhere)
            return fail(InstanceRefusal{kStartupFailureStatus, lock.error().message, std::nullopt, lock.error().cause});
        if (std::chrono::steady_clock::now() >= give_up)
            return fail(InstanceRefusal{kAlreadyRunningStatus, lock.error().message, lock.error().holder_pid,
                                        lock.error().cause});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void show_already_running(const std::string& text) {
    show_message_dialog(DialogText{"Vistrel", kAlreadyRunningText, text, DialogIcon::Information});
}

int refuse_second_copy(const fs::path& data_dir, const InstanceRefusal& refusal) {
    const std::string holder = refusal.holder_pid ? fmt::format(" (process {})", *refusal.holder_pid) : "";
    std::cerr << kAlreadyRunningText << holder << " with the data folder " << data_dir.string() << "; this copy exits"
              << std::endl;
    log::warn("vistrel_app_lib", "another copy holds the data folder; exiting",
              {{"path", data_dir.string()}, {"error", refusal.message}});
    show_already_running(
        fmt::format("Only one copy of Vistrel can use its data folder ({}) at a time. "
                    "The window that is open already comes to the front when this message is closed.",
                    path_to_utf8(data_dir)));
    if (refusal.holder_pid && !system::bring_window_forward(*refusal.holder_pid))
        log::info("vistrel_app_lib", "the other copy's window was not found to bring to the front",
                  {{"pid", *refusal.holder_pid}});
    return kAlreadyRunningStatus;
}

}  // namespace vx::app
