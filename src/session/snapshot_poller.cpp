#include "session/snapshot_poller.h"

#include "common/log.h"
#include "session/buffered_writer.h"
#include "session/session_files.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace vx::session {

struct PollerSpawner {
    using Shared = SnapshotPoller::Shared;

    static SnapshotPoller make(std::shared_ptr<Shared> shared, Thread thread) {
        return SnapshotPoller(std::move(shared), std::move(thread));
    }

    static Result<void, std::string> write_snapshot(BufferedWriter& writer, const json& value) {
        VX_TRY_VOID(writer.append(snapshot_line(value)));
        return writer.flush();
    }

    // A failed write is not retried: the next snapshot gets its own try. So that a failing disk
    // does not write a line per snapshot, a run logs its first failure and the recovery.
    static void note_write(const Result<void, std::string>& written, bool& failing) {
        if (!written && !failing)
            log::warn("vistrel_app_lib", "snapshot write failed; later snapshots keep trying",
                      {{"error", written.error()}});
        else if (written && failing)
            log::info("vistrel_app_lib", "snapshot writes recovered");
        failing = !written;
    }

    static void run(Shared& shared, std::unique_ptr<ByteSink> file, PollerTiming timing) {
        using Clock = std::chrono::steady_clock;
        BufferedWriter writer(std::move(file));
        auto due = Clock::now();
        bool failing = false;
        while (!shared.stop.load()) {
            try {
                auto snapshot = shared.source->snapshot();
                if (snapshot && *snapshot) note_write(write_snapshot(writer, **snapshot), failing);
            } catch (const std::exception&) {
                // A source that throws is treated like one that failed this once.
            }
            // The next snapshot is due one interval after this one was, so the time a snapshot
            // takes (a busy application answers slowly) does not stretch the period. One that ran
            // past its due time is followed at once, and the missed time is not made up.
            due = std::max(due + timing.interval, Clock::now());
            for (auto now = Clock::now(); now < due && !shared.stop.load(); now = Clock::now())
                std::this_thread::sleep_for(std::min<Clock::duration>(due - now, timing.step));
        }
        note_write(writer.flush(), failing);
    }
};

SnapshotPoller::~SnapshotPoller() {
    if (m_shared) (void)stop();  // the source goes with the poller
}

std::unique_ptr<capture::SnapshotSource> SnapshotPoller::stop() {
    if (!m_shared) return nullptr;
    m_shared->stop.store(true);
    const bool normal = m_thread.join();
    auto shared = std::move(m_shared);
    if (!normal) return nullptr;
    return std::move(shared->source);
}

Result<PollerSpawn, SpawnError> spawn_snapshot_poller(std::unique_ptr<capture::SnapshotSource>& slot,
                                                      std::optional<SnapshotPoller>& poller,
                                                      const std::filesystem::path& path, capture::SharedClock clock,
                                                      PollerTiming timing, std::string thread_name) {
    if (!slot) return PollerSpawn::NoSource;
    slot->set_clock(std::move(clock));
    auto file = create_file_sink(path);
    if (!file) return PollerSpawn::NoFile;
    auto shared = std::make_shared<PollerSpawner::Shared>();
    shared->source = std::move(slot);
    // The file moves into the body through a shared holder because the body must be copyable.
    auto file_holder = std::make_shared<std::unique_ptr<ByteSink>>(std::move(*file));
    auto thread = spawn_thread(std::move(thread_name), [shared, file_holder, timing] {
        PollerSpawner::run(*shared, std::move(*file_holder), timing);
    });
    if (!thread) {
        slot = std::move(shared->source);
        return fail(std::move(thread).error());
    }
    poller.emplace(PollerSpawner::make(std::move(shared), std::move(*thread)));
    return PollerSpawn::Started;
}

}  // namespace vx::session
