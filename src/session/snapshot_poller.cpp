#include "session/snapshot_poller.h"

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

    static void write_snapshot(BufferedWriter& writer, const json& value) {
        // Errors are dropped: the next snapshot gets its own try.
        if (!writer.append(snapshot_line(value))) return;
        (void)writer.flush();
    }

    static void run(Shared& shared, std::unique_ptr<ByteSink> file, PollerTiming timing) {
        using Clock = std::chrono::steady_clock;
        BufferedWriter writer(std::move(file));
        auto due = Clock::now();
        while (!shared.stop.load()) {
            try {
                auto snapshot = shared.source->snapshot();
                if (snapshot && *snapshot) write_snapshot(writer, **snapshot);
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
        (void)writer.flush();
    }
};

SnapshotPoller::~SnapshotPoller() {
    if (m_shared) (void)stop();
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
