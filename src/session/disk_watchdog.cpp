#include "session/disk_watchdog.h"

#include "common/log.h"

#include <exception>
#include <thread>
#include <utility>

namespace vx::session {

namespace {

void check_free_space(const std::filesystem::path& sessions_root, const FreeSpaceQuery& free_space,
                      const LowDiskWatch& low_disk) {
    if (!free_space || !low_disk.flag) return;
    const auto free_bytes = free_space(sessions_root);
    if (!free_bytes || *free_bytes >= low_disk.limit_bytes) return;
    if (!low_disk.flag->exchange(true) && low_disk.on_low) {
        try {
            low_disk.on_low(*free_bytes);
        } catch (const std::exception& error) {
            log::error("vistrel_app_lib", "low-disk callback failed", {{"error", error.what()}});
        } catch (...) {
            log::error("vistrel_app_lib", "low-disk callback failed", {{"error", "unknown failure"}});
        }
    }
}

void check_sources(const std::function<void()>& source_check) {
    if (!source_check) return;
    try {
        source_check();
    } catch (const std::exception& error) {
        log::error("vistrel_app_lib", "capture source check failed", {{"error", error.what()}});
    } catch (...) {
        log::error("vistrel_app_lib", "capture source check failed", {{"error", "unknown failure"}});
    }
}

void run_watchdog(std::atomic<bool>& stop, EventsWriter& events, const std::filesystem::path& sessions_root,
                  const FreeSpaceQuery& free_space, const LowDiskWatch& low_disk, WatchdogTiming timing,
                  const std::function<void()>& source_check) {
    auto noted = std::chrono::steady_clock::now();
    while (!stop.load()) {
        std::this_thread::sleep_for(timing.tick);
        if (std::chrono::steady_clock::now() - noted >= timing.flush_every) {
            // A failed flush keeps its bytes buffered for the next one; it is not counted.
            (void)flush_events(events);
            check_free_space(sessions_root, free_space, low_disk);
            check_sources(source_check);
            noted = std::chrono::steady_clock::now();
        }
    }
    (void)flush_events(events);  // the stop's last flush retries it and counts what is lost
}

}  // namespace

DiskWatchdog::~DiskWatchdog() { stop(); }

void DiskWatchdog::stop() {
    if (!m_stop) return;
    m_stop->store(true);
    // A watch that ended by an exception has logged it; the recording's own stop flushes the events.
    (void)m_thread.join();
    m_stop.reset();
}

Result<DiskWatchdog, SpawnError> DiskWatchdog::spawn(SharedEventsWriter events, std::filesystem::path sessions_root,
                                                     FreeSpaceQuery free_space, LowDiskWatch low_disk,
                                                     WatchdogTiming timing, std::function<void()> source_check) {
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto thread = spawn_thread(
        "vx-disk-watchdog", [stop_flag, events = std::move(events), sessions_root = std::move(sessions_root),
                             free_space = std::move(free_space), low_disk = std::move(low_disk), timing,
                             source_check = std::move(source_check)] {
            run_watchdog(*stop_flag, *events, sessions_root, free_space, low_disk, timing, source_check);
        });
    if (!thread) return fail(std::move(thread).error());
    return DiskWatchdog(std::move(stop_flag), std::move(*thread));
}

}  // namespace vx::session
