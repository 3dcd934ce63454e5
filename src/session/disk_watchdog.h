#pragma once

// The thread that pushes "events.jsonl" to disk every two seconds while a recording runs, so a
// quiet recording does not keep its events in memory. At the same steps it checks the sessions
// volume; below the low-disk limit (512 MiB) it raises the session's low-disk flag and says so,
// once, through a callback on its own thread (the recorder then stops the recording). At those
// steps it also runs the recorder's look at its capture sources, which tells of a source that
// has ended by itself.

#include "common/thread.h"
#include "session/event_sink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace vx::session {

inline constexpr std::uint64_t kLowDiskBytes = 536870912u;

// Bytes available to this user on the volume holding a path; nothing when they cannot be read.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

struct LowDiskWatch {
    std::uint64_t limit_bytes = kLowDiskBytes;
    std::shared_ptr<std::atomic<bool>> flag;
    // Called once, on the watchdog's thread, with the free bytes seen. It must not wait for
    // anything that waits for the watchdog.
    std::function<void(std::uint64_t free_bytes)> on_low;
};

struct WatchdogTiming {
    std::chrono::milliseconds tick{50};
    std::chrono::milliseconds flush_every{2000};
};

class DiskWatchdog {
public:
    DiskWatchdog(DiskWatchdog&&) noexcept = default;
    DiskWatchdog& operator=(DiskWatchdog&&) noexcept = default;
    // A watchdog dropped without stop() is stopped.
    ~DiskWatchdog();

    // Sets the stop flag and waits for the thread, which flushes once more before it ends.
    void stop();

    // `source_check` runs on the watchdog's thread at each step; like `on_low` it must not wait for
    // anything that waits for the watchdog.
    [[nodiscard]] static Result<DiskWatchdog, SpawnError> spawn(SharedEventsWriter events,
                                                                std::filesystem::path sessions_root,
                                                                FreeSpaceQuery free_space, LowDiskWatch low_disk,
                                                                WatchdogTiming timing,
                                                                std::function<void()> source_check = {});

private:
    DiskWatchdog(std::shared_ptr<std::atomic<bool>> stop_flag, Thread thread)
        : m_stop(std::move(stop_flag)), m_thread(std::move(thread)) {}

    std::shared_ptr<std::atomic<bool>> m_stop;
    Thread m_thread;
};

}  // namespace vx::session
