#pragma once

// The Recorder turns one recording into one session: a folder under the sessions root named by a
// fresh UUID, holding the recorder's own files ("metadata.json", "events.jsonl", "a11y.jsonl",
// "html.jsonl") beside the sources' media files, and one row of the sessions table.
//
// States and calls (anything else is refused with InvalidTransition and changes nothing):
//   Idle      --start-->   Recording   (any failure leaves Idle with nothing running)
//   Recording --stop-->    Stopped     (a video stop failure leaves Recording: the first one always,
//                                        later ones while the disk is full; a failed row, metadata
//                                        or events write leaves Stopped, to be finished by submit)
//   Recording --stop_on_low_disk--> Stopped, the same stop, once the watchdog saw the volume low
//   Recording --stop_on_screen_end--> Stopped, the same stop, once the screen encoder ended by itself
//   Stopped   --set_aside--> Idle, the session left "Stopped" in the store for a later submit
//   Stopped   --submit-->  Submitted -> Idle, once what the stop could not write is written and the
//                          row together with the jobs; refused while the disk lacks kFinishRoomBytes
//   Stopped   --discard--> Discarded -> Idle, once the row is written
// A failed row write during submit or discard goes back to Stopped, so the user can try again.
// Reviewing is never entered; submit and discard accept it like Stopped.
//
// Thread rules: the Recorder has no lock of its own. Every caller holds the lock it is kept under
// (AppState::recorder, app/app_state.h) for the whole call. Start and stop block while the
// sources start and stop.

#include "capture/audio_source.h"
#include "capture/input_source.h"
#include "capture/snapshot_source.h"
#include "capture/video_source.h"
#include "session/disk_watchdog.h"
#include "session/session_error.h"
#include "session/snapshot_poller.h"
#include "session/start_options.h"
#include "store/store.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::session {

using SessionState = store::SessionState;

// Bytes available to this user on the sessions volume, from the platform layer.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// Wall-clock milliseconds since the Unix epoch; 0 for a clock set before 1970.
std::uint64_t session_now_ms();

// The free space a start needs on the sessions volume, and the free space below which a running
// recording is stopped.
struct DiskLimits {
    std::uint64_t start_bytes = kRequiredFreeBytes;
    std::uint64_t low_bytes = kLowDiskBytes;
};

// What a low-disk stop saw: the free bytes on the sessions volume and the limit they fell below.
struct LowDiskStop {
    std::uint64_t free_bytes = 0;
    std::uint64_t limit_bytes = kLowDiskBytes;
};

// A capture source of the running recording that ended by itself.
struct CaptureEnd {
    enum class Source { Screen, Microphone } source;
    // What the source said, for the log: the audio facility's error (the encoder's last lines
    // come with the stop).
    std::string detail;
};

struct RecorderTimings {
    PollerTiming a11y{std::chrono::milliseconds(1000), std::chrono::milliseconds(50)};
    PollerTiming html{std::chrono::milliseconds(2000), std::chrono::milliseconds(50)};
    WatchdogTiming watchdog{};
};

// The free space a stopped session needs on the sessions volume to be finished and submitted: its
// last writes ("metadata.json", the events still buffered, the row). Below it the disk counts as
// full, and a submit waits.
inline constexpr std::uint64_t kFinishRoomBytes = std::uint64_t{1} << 20;

// The last session a submit or discard finished, and which of the two.
struct FinishedSession {
    std::string id;
    SessionState state = SessionState::Submitted;
};

// The upload jobs a submit queues, written in the same transaction as the "Submitted" row.
struct SubmitJobs {
    // Plans the jobs from the session's files. Called by submit once the files are final (after
    // it has written the metadata a failed stop left unwritten), so each job's size is the size
    // of the file it will send.
    std::function<std::vector<store::NewUploadJob>()> plan;
    std::int64_t now_ms = 0;
    // Called inside that transaction after each statement (see Store::submit_session).
    std::function<void(std::size_t)> after_write;
};

class Recorder {
public:
    Recorder(std::filesystem::path sessions_root, store::Store store, std::unique_ptr<capture::VideoSource> video,
             std::unique_ptr<capture::InputSource> input);
    Recorder(Recorder&&) noexcept;
    Recorder& operator=(Recorder&&) noexcept;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // Stops the pollers, the audio source and the watchdog of a running recording. Neither the row
    // nor "metadata.json" is written; each source's own destructor ends what it still runs.
    ~Recorder();

    // Each puts the source into its slot, destroying one already there.
    Recorder& with_a11y(std::unique_ptr<capture::SnapshotSource> source) &;
    Recorder&& with_a11y(std::unique_ptr<capture::SnapshotSource> source) &&;
    Recorder& with_html(std::unique_ptr<capture::SnapshotSource> source) &;
    Recorder&& with_html(std::unique_ptr<capture::SnapshotSource> source) &&;
    Recorder& with_audio(std::unique_ptr<capture::AudioSource> source) &;
    Recorder&& with_audio(std::unique_ptr<capture::AudioSource> source) &&;
    // Replaces the free-space query (free_disk_bytes by default).
    Recorder& with_free_space_query(FreeSpaceQuery query) &;
    Recorder&& with_free_space_query(FreeSpaceQuery query) &&;
    // Replaces the poller and watchdog intervals (1 s, 2 s; 50 ms ticks, a flush every 2 s).
    Recorder& with_timings(RecorderTimings timings) &;
    Recorder&& with_timings(RecorderTimings timings) &&;
    // Replaces the free-space limits (2 GiB to start, 512 MiB to keep recording).
    Recorder& with_disk_limits(DiskLimits limits) &;
    Recorder&& with_disk_limits(DiskLimits limits) &&;
    // Called once per recording, on the disk watchdog's thread, when the sessions volume falls below
    // the low-disk limit. It must not wait for the recorder lock (stop joins the watchdog while the
    // lock is held): it hands the work to another thread, which calls stop_on_low_disk under the lock.
    Recorder& with_low_disk_notice(std::function<void()> notice) &;
    Recorder&& with_low_disk_notice(std::function<void()> notice) &&;
    // Called at most once per source and recording, on the disk watchdog's thread, within a
    // watchdog step of a source's end; the same rules as the low-disk notice. A screen end is
    // followed by stop_on_screen_end; a recording whose microphone ended goes on without sound.
    Recorder& with_capture_end_notice(std::function<void(const CaptureEnd&)> notice) &;
    Recorder&& with_capture_end_notice(std::function<void(const CaptureEnd&)> notice) &&;

    // Gives the new session's id.
    [[nodiscard]] Result<std::string, SessionError> start(StartOptions options);
    [[nodiscard]] Result<void, SessionError> stop();
    // Submits with no jobs.
    [[nodiscard]] Result<void, SessionError> submit();
    // Moves a stopped session to Submitted and queues `jobs` with it, in one transaction; on any
    // failure nothing is queued and the session stays Stopped.
    [[nodiscard]] Result<void, SessionError> submit(const SubmitJobs& jobs);
    [[nodiscard]] Result<void, SessionError> discard();
    // Stops the recording as stop does when its watchdog has seen the sessions volume below the
    // low-disk limit, so that what is recorded so far is kept whole: what it saw when it stopped it;
    // nothing, changing nothing, when there is no such recording (it was stopped meanwhile). One
    // WARN event says why.
    [[nodiscard]] Result<std::optional<LowDiskStop>, SessionError> stop_on_low_disk();
    // Stops the recording whose screen encoder has ended by itself, keeping what it wrote: true
    // when it stopped it; false, changing nothing, when there is no such recording (stopped
    // meanwhile, or a user's stop already failed on it and the next Stop is the user's). A video
    // that cannot be read does not keep the rest of the session from being stopped.
    [[nodiscard]] Result<bool, SessionError> stop_on_screen_end();
    // Lets go of a stopped session without submitting or discarding it, so that a new recording
    // can start: its row stays "Stopped" and its folder as it is, to be submitted from the store
    // later. Gives its id. The final metadata a failed stop could not write is tried once more;
    // events it could not write are written first, or the session is kept and the error given.
    [[nodiscard]] Result<std::string, SessionError> set_aside();

    SessionState state() const;
    // The state as the Recorder's last step left it, to be read without the recorder lock: a start
    // or stop holds that lock for seconds, and whoever only asks whether a recording runs need not
    // wait for it. The same object for the Recorder's whole life.
    std::shared_ptr<const std::atomic<SessionState>> state_view() const;
    // The Recorder's own connection, lent to callers holding the recorder lock.
    store::Store& store();
    // The current session's id, from a successful start until a successful submit or discard.
    std::optional<std::string> active_session_id() const;
    // What became of the last session released by a submit or discard, so that a command that
    // lost the race for it can say so.
    std::optional<FinishedSession> last_finished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vx::session
