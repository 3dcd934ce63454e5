#include "session/recorder.h"

#include "common/log.h"
#include "common/saturating.h"
#include "common/time.h"
#include "session/event_sink.h"
#include "session/session_files.h"
#include "session/session_id.h"
#include "system/folders.h"

#include <atomic>
#include <system_error>

namespace vx::session {

namespace {

constexpr const char* kLogTarget = "vistrel_app_lib";

SessionError spawn_failure(const SpawnError& error) {
    return SessionError::io("failed to spawn thread: " + error.message);
}

struct ActiveSession {
    std::string id;
    std::filesystem::path session_dir;
    StartOptions options;
    SharedEventsWriter events;
    DroppedCounter dropped_events;
    std::shared_ptr<std::atomic<bool>> low_disk;
    // The free bytes the watchdog saw when it raised low_disk.
    std::shared_ptr<std::atomic<std::uint64_t>> low_disk_free_bytes;
    std::uint64_t created_at_ms = 0;
    std::uint64_t duration_ms = 0;
    std::optional<DiskWatchdog> watchdog;
    // What the microphone's stop gave; kept so a repeated stop still knows the audio ran.
    std::optional<capture::AudioInfo> audio_info;
    // Set by the first failed video stop: a later stop, once the disk has room, finishes without
    // the video's result.
    bool video_stop_failed = false;
    // The final "metadata.json" when stop could not write it; written before a submit.
    std::optional<SessionMetadata> unwritten_metadata;
    // The stop's last flush of "events.jsonl" failed: the events stay buffered, to be written
    // before a submit.
    bool events_unwritten = false;
    // Which sources the watchdog has seen end by themselves; each is told once.
    struct Ended {
        std::atomic<bool> screen{false};
        std::atomic<bool> microphone{false};
    };
    std::shared_ptr<Ended> ended = std::make_shared<Ended>();
};

// The watchdog's look at the sources of one recording. The sources outlive the watchdog (stop
// and the destructor join it first), so it may hold them by plain pointer.
std::function<void()> source_check(const capture::VideoSource* video, const capture::AudioSource* audio,
                                   std::shared_ptr<ActiveSession::Ended> ended,
                                   std::function<void(const CaptureEnd&)> notice) {
    return [video, audio, ended = std::move(ended), notice = std::move(notice)] {
        if (video != nullptr && !ended->screen.load() && video->has_ended() && !ended->screen.exchange(true)) {
            if (notice) notice(CaptureEnd{CaptureEnd::Source::Screen, {}});
        }
        if (audio != nullptr && !ended->microphone.load()) {
            if (auto failure = audio->stream_failure(); failure && !ended->microphone.exchange(true)) {
                if (notice) notice(CaptureEnd{CaptureEnd::Source::Microphone, *failure});
            }
        }
    };
}

}  // namespace

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
    auto free_bytes = system::free_disk_space(path);
    if (!free_bytes) return std::nullopt;
    return *free_bytes;
}

std::uint64_t session_now_ms() {
    const std::int64_t now = system_now_ms();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The state, stored where a reader without the recorder lock can load it (Recorder::state_view).
// Reads and writes look like those of a plain SessionState.
class PublishedState {
public:
    PublishedState& operator=(SessionState value) {
        m_value->store(value);
        return *this;
    }
    operator SessionState() const { return m_value->load(); }  // NOLINT(google-explicit-constructor)
    std::shared_ptr<const std::atomic<SessionState>> view() const { return m_value; }

private:
    std::shared_ptr<std::atomic<SessionState>> m_value = std::make_shared<std::atomic<SessionState>>(
        SessionState::Idle);
};

struct Recorder::Impl {
    std::filesystem::path sessions_root;
    store::Store store;
    std::unique_ptr<capture::VideoSource> video;
    std::unique_ptr<capture::InputSource> input;
    std::unique_ptr<capture::SnapshotSource> a11y;
    std::unique_ptr<capture::SnapshotSource> html;
    std::unique_ptr<capture::AudioSource> audio;
    std::optional<SnapshotPoller> a11y_poller;
    std::optional<SnapshotPoller> html_poller;
    bool audio_active = false;
    PublishedState state;
    std::optional<ActiveSession> session;
    FreeSpaceQuery free_space = &free_disk_bytes;
    RecorderTimings timings;
    DiskLimits limits;
    std::function<void()> low_disk_notice;
    std::function<void(const CaptureEnd&)> capture_end_notice;
    std::optional<FinishedSession> last_finished;

    Impl(std::filesystem::path root, store::Store opened, std::unique_ptr<capture::VideoSource> video_source,
         std::unique_ptr<capture::InputSource> input_source)
        : sessions_root(std::move(root)),
          store(std::move(opened)),
          video(std::move(video_source)),
          input(std::move(input_source)) {}

    ~Impl() {
        (void)stop_threads();  // the recording ends with the recorder; nobody takes its audio details
        if (session && session->watchdog) session->watchdog->stop();
    }

    // Joins the pollers, putting their sources back, and stops the microphone.
    std::optional<capture::AudioInfo> stop_threads() {
        if (a11y_poller) {
            if (auto source = a11y_poller->stop()) a11y = std::move(source);
            a11y_poller.reset();
        }
        if (html_poller) {
            if (auto source = html_poller->stop()) html = std::move(source);
            html_poller.reset();
        }
        std::optional<capture::AudioInfo> info;
        if (audio_active) {
            if (audio) {
                auto stopped = audio->stop();
                if (stopped) info = *stopped;
            }
            audio_active = false;
        }
        return info;
    }

    // Whether the sessions volume has room for a session's last writes; an unknown answer counts
    // as room. Gives the free bytes seen when it has not.
    std::optional<std::uint64_t> lacking_room() const {
        if (!free_space) return std::nullopt;
        const auto free_bytes = free_space(sessions_root);
        if (free_bytes && *free_bytes < kFinishRoomBytes) return free_bytes;
        return std::nullopt;
    }

    // Writes what the stop could not: the buffered events, then the final metadata.
    Result<void, SessionError> write_leftovers() {
        if (!session) return {};
        if (session->events_unwritten) {
            if (auto flushed = flush_events(*session->events); !flushed)
                return fail(SessionError::io("events.jsonl could not be written: " + flushed.error()));
            session->events_unwritten = false;
        }
        if (session->unwritten_metadata) {
            VX_TRY_VOID(write_metadata(session->session_dir, *session->unwritten_metadata));
            session->unwritten_metadata.reset();
        }
        return {};
    }

    // The current session's row as of now (state included).
    store::SessionRow current_row() const {
        store::SessionRow row;
        row.id = session->id;
        row.task_instruction = session->options.name;
        row.target_app = session->options.target_app;
        row.os = session->options.os;
        row.created_at_ms = saturating_cast<std::int64_t>(session->created_at_ms);
        row.state = std::string(store::session_state_name(state));
        row.duration_ms = saturating_cast<std::int64_t>(session->duration_ms);
        row.uploaded = false;
        return row;
    }

    Result<void, SessionError> persist() {
        if (!session) return fail(SessionError::invalid_transition("no active session"));
        auto written = store.upsert_session(current_row());
        if (!written) return fail(SessionError::store(std::move(written).error()));
        return {};
    }

    // Everything a start had running once the sources were up, in reverse: the watchdog, the
    // session's share of the events file, the pollers and microphone, then video and input.
    void undo_start(std::optional<ActiveSession> assembled, const std::filesystem::path& session_dir) {
        if (assembled && assembled->watchdog) assembled->watchdog->stop();
        assembled.reset();
        // The start's own failure is the one reported; these only release what it had running.
        (void)stop_threads();
        (void)video->stop();
        (void)input->stop();
        std::error_code ignored;
        std::filesystem::remove_all(session_dir, ignored);
    }

    Result<std::string, SessionError> start(StartOptions options);
    // The steps of a start, in order.
    Result<void, SessionError> check_room_to_start();
    // A new session id and its folder.
    Result<std::string, SessionError> create_session_folder();
    Result<void, SessionError> start_video_and_input(const std::filesystem::path& session_dir,
                                                     const capture::SharedClock& clock, SharedEventsWriter& events,
                                                     const DroppedCounter& dropped);
    Result<void, SpawnError> start_pollers(const StartOptions& options, const std::filesystem::path& session_dir,
                                           const capture::SharedClock& clock);
    Result<DiskWatchdog, SpawnError> spawn_watchdog(const SharedEventsWriter& events, const ActiveSession& assembled);
    // Writes the first metadata and the session's row; either failing undoes the start.
    Result<void, SessionError> open_session(std::optional<ActiveSession> assembled);
    Result<void, SessionError> stop();
    Result<void, SessionError> finish(SessionState target, const char* refusal, const SubmitJobs* jobs);

    Result<std::optional<LowDiskStop>, SessionError> stop_on_low_disk() {
        if (state != SessionState::Recording || !session || !session->low_disk || !session->low_disk->load())
            return std::optional<LowDiskStop>();
        const LowDiskStop seen{session->low_disk_free_bytes->load(), limits.low_bytes};
        log::warn(kLogTarget, "sessions volume is low on space; stopping the recording",
                  {{"session", session->id}, {"free_bytes", seen.free_bytes}, {"limit_bytes", seen.limit_bytes}});
        VX_TRY_VOID(stop());
        return std::optional<LowDiskStop>(seen);
    }

    Result<bool, SessionError> stop_on_screen_end() {
        if (state != SessionState::Recording || !session || !session->ended->screen.load() ||
            session->video_stop_failed)
            return false;
        log::warn(kLogTarget, "the screen capture ended by itself; stopping the recording", {{"session", session->id}});
        auto stopped = stop();
        // An encoder that left no readable video: the next stop finishes the session without it,
        // so the events, snapshots and sound recorded are still kept.
        if (!stopped && state == SessionState::Recording) stopped = stop();
        if (!stopped) return fail(std::move(stopped).error());
        return true;
    }

    Result<std::string, SessionError> set_aside() {
        if ((state != SessionState::Stopped && state != SessionState::Reviewing) || !session)
            return fail(SessionError::invalid_transition("set aside requires Stopped/Reviewing"));
        // Nobody would hold the buffered events after this: they are written first, or the session
        // is kept.
        if (session->events_unwritten) {
            if (auto flushed = flush_events(*session->events); !flushed)
                return fail(SessionError::io("events.jsonl could not be written: " + flushed.error()));
            session->events_unwritten = false;
        }
        if (session->unwritten_metadata) {
            if (write_metadata(session->session_dir, *session->unwritten_metadata)) session->unwritten_metadata.reset();
        }
        std::string id = session->id;
        log::warn(kLogTarget, "a stopped session is set aside unsubmitted", {{"session", id}});
        state = SessionState::Idle;
        session.reset();
        return id;
    }
};

Result<std::string, SessionError> Recorder::Impl::start(StartOptions options) {
    if (state != SessionState::Idle) return fail(SessionError::invalid_transition("start requires Idle state"));
    VX_TRY_VOID(check_room_to_start());
    const std::string id = VX_TRY(create_session_folder());
    const std::filesystem::path session_dir = sessions_root / id;

    auto events_file = create_file_sink(session_dir / kEventsFile);
    if (!events_file) return fail(SessionError::io(events_file.error()));
    auto events = std::make_shared<EventsWriter>(std::move(*events_file));
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    const capture::SharedClock clock = capture::SessionClock::start_new();
    VX_TRY_VOID(start_video_and_input(session_dir, clock, events, dropped));

    // A refused thread undoes everything started so far.
    auto abandon = [&](const SpawnError& refused) {
        events.reset();
        undo_start(std::nullopt, session_dir);
        return fail(spawn_failure(refused));
    };
    if (auto spawned = start_pollers(options, session_dir, clock); !spawned) return abandon(spawned.error());
    // A microphone that does not start leaves the recording without sound.
    if (options.audio && audio) audio_active = audio->start(clock, session_dir / kAudioFile).has_value();

    std::optional<ActiveSession> assembled(std::in_place);
    assembled->low_disk = std::make_shared<std::atomic<bool>>(false);
    assembled->low_disk_free_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto watchdog = spawn_watchdog(events, *assembled);
    if (!watchdog) return abandon(watchdog.error());
    assembled->id = id;
    assembled->session_dir = session_dir;
    assembled->options = std::move(options);
    assembled->events = std::move(events);
    assembled->dropped_events = std::move(dropped);
    assembled->created_at_ms = session_now_ms();
    assembled->watchdog = std::move(*watchdog);
    VX_TRY_VOID(open_session(std::move(assembled)));
    log::info(kLogTarget, "recording started", {{"session", id}});
    return id;
}

Result<void, SessionError> Recorder::Impl::check_room_to_start() {
    std::error_code error;
    std::filesystem::create_directories(sessions_root, error);
    if (error) return fail(SessionError::io(error.message()));
    if (free_space) {
        const auto free_bytes = free_space(sessions_root);
        if (free_bytes && *free_bytes < limits.start_bytes) {
            return fail(SessionError::insufficient_disk(*free_bytes, limits.start_bytes));
        }
    }
    return {};
}

Result<std::string, SessionError> Recorder::Impl::create_session_folder() {
    auto id = new_session_id();
    if (!id) return fail(SessionError::io("no random source for the session id"));
    std::error_code error;
    std::filesystem::create_directories(sessions_root / *id, error);
    if (error) return fail(SessionError::io(error.message()));
    return *id;
}

Result<void, SessionError> Recorder::Impl::start_video_and_input(const std::filesystem::path& session_dir,
                                                                 const capture::SharedClock& clock,
                                                                 SharedEventsWriter& events,
                                                                 const DroppedCounter& dropped) {
    // A video failure leaves the folder and its empty events file, and writes no row.
    if (auto started = video->start(session_dir / kVideoFile, clock); !started) {
        return fail(SessionError::capture(std::move(started).error()));
    }
    if (auto started = input->start(clock, make_event_sink(events, dropped)); !started) {
        (void)video->stop();  // the input failure is the one reported
        // The events file is closed before its folder goes.
        events.reset();
        std::error_code ignored;
        std::filesystem::remove_all(session_dir, ignored);
        return fail(SessionError::capture(std::move(started).error()));
    }
    return {};
}

Result<void, SpawnError> Recorder::Impl::start_pollers(const StartOptions& options,
                                                       const std::filesystem::path& session_dir,
                                                       const capture::SharedClock& clock) {
    if (options.a11y) {
        auto spawned = spawn_snapshot_poller(a11y, a11y_poller, session_dir / kA11yFile, clock, timings.a11y,
                                             "vx-a11y-poller");
        if (!spawned) return fail(spawned.error());
    }
    if (options.html) {
        auto spawned = spawn_snapshot_poller(html, html_poller, session_dir / kHtmlFile, clock, timings.html,
                                             "vx-html-poller");
        if (!spawned) return fail(spawned.error());
    }
    return {};
}

Result<DiskWatchdog, SpawnError> Recorder::Impl::spawn_watchdog(const SharedEventsWriter& events,
                                                                const ActiveSession& assembled) {
    LowDiskWatch watch{
        limits.low_bytes, assembled.low_disk,
        [notice = low_disk_notice, free_bytes_seen = assembled.low_disk_free_bytes](std::uint64_t free_bytes) {
            free_bytes_seen->store(free_bytes);
            if (notice) notice();
        }};
    return DiskWatchdog::spawn(
        events, sessions_root, free_space, std::move(watch), timings.watchdog,
        source_check(video.get(), audio_active ? audio.get() : nullptr, assembled.ended, capture_end_notice));
}

Result<void, SessionError> Recorder::Impl::open_session(std::optional<ActiveSession> assembled) {
    // A copy: undo_start takes the session, and with it the path.
    const std::filesystem::path session_dir = assembled->session_dir;
    if (auto written = write_metadata(session_dir, first_metadata(assembled->id, assembled->options)); !written) {
        undo_start(std::move(assembled), session_dir);
        return fail(std::move(written).error());
    }
    session = std::move(assembled);
    state = SessionState::Recording;
    if (auto saved = persist(); !saved) {
        std::optional<ActiveSession> taken = std::move(session);
        session.reset();
        state = SessionState::Idle;
        undo_start(std::move(taken), session_dir);
        return fail(std::move(saved).error());
    }
    return {};
}

Result<void, SessionError> Recorder::Impl::stop() {
    if (state != SessionState::Recording) {
        return fail(SessionError::invalid_transition("stop requires Recording state"));
    }

    auto audio_info = stop_threads();
    if (session && audio_info) session->audio_info = audio_info;

    // The pump drains its queue into the sink before the input source reports back.
    (void)input->stop();  // never fails: it only ends the threads

    capture::VideoInfo video_info;
    auto stopped = video->stop();
    if (!stopped && video->has_ended()) {
        // The encoder had ended by itself: what it wrote is kept, probed by the stop that follows,
        // and its last lines go to the log, not to the user.
        log::warn(kLogTarget, "the screen encoder had ended before the stop",
                  {{"session", session ? session->id : std::string()}, {"error", stopped.error().text()}});
        stopped = video->stop();
    }
    if (stopped) {
        video_info = *stopped;
    } else if (session && session->video_stop_failed && !lacking_room()) {
        // A video source that fails again would keep the session from ever being stopped,
        // submitted or discarded; finish without its result. Not while the disk is full: the
        // file may be read once there is room, and a stop then keeps it.
        log::warn(kLogTarget, "video stop failed again; finishing the session without video",
                  {{"session", session->id}, {"error", stopped.error().text()}});
    } else {
        if (session) session->video_stop_failed = true;
        return fail(SessionError::capture(std::move(stopped).error()));
    }

    if (!session) return fail(SessionError::invalid_transition("no active session"));

    if (session->watchdog) {
        session->watchdog->stop();
        session->watchdog.reset();
    }
    // Events a full disk refuses stay buffered for the submit, which writes them first.
    std::optional<std::string> events_error;
    if (auto flushed = flush_events(*session->events); !flushed) {
        session->events_unwritten = true;
        events_error = flushed.error();
    }

    session->duration_ms = video_info.duration_ms;
    state = SessionState::Stopped;
    auto saved = persist();

    // Rewritten even when the row failed: the session can still be submitted from Stopped, and the
    // uploaded metadata must describe the finished recording.
    SessionMetadata metadata = final_metadata(session->id, session->options, session->session_dir, video_info,
                                              session->audio_info, session->dropped_events->load());
    auto written = write_metadata(session->session_dir, metadata);
    if (!written) session->unwritten_metadata = std::move(metadata);
    if (!saved) return fail(std::move(saved).error());
    if (!written) return fail(std::move(written).error());
    if (events_error) return fail(SessionError::io("events.jsonl could not be written: " + *events_error));
    log::info(kLogTarget, "recording stopped", {{"session", session->id}, {"duration_ms", session->duration_ms}});
    return {};
}

Result<void, SessionError> Recorder::Impl::finish(SessionState target, const char* refusal, const SubmitJobs* jobs) {
    if (state != SessionState::Stopped && state != SessionState::Reviewing) {
        return fail(SessionError::invalid_transition(refusal));
    }
    // A submitted session's files are uploaded as they are, so they must be the final ones, and
    // nothing is queued while the disk has no room to finish them.
    if (target == SessionState::Submitted && session) {
        if (const auto free_bytes = lacking_room())
            return fail(SessionError::insufficient_disk(*free_bytes, kFinishRoomBytes));
        VX_TRY_VOID(write_leftovers());
    }
    const SessionState previous = state;
    state = target;
    // A submit writes its jobs with the row in one transaction: all of them are queued and the
    // row reads "Submitted", or nothing of it is stored.
    auto saved = [&]() -> Result<void, SessionError> {
        if (!jobs || !session) return persist();
        auto written = store.submit_session(current_row(),
                                            jobs->plan ? jobs->plan() : std::vector<store::NewUploadJob>(),
                                            jobs->now_ms, jobs->after_write);
        if (!written) return fail(SessionError::store(std::move(written).error()));
        return {};
    }();
    if (!saved) {
        // Back to where the call found it, so submit or discard can be tried again.
        state = previous;
        return fail(std::move(saved).error());
    }
    state = SessionState::Idle;
    if (session) last_finished = FinishedSession{session->id, target};
    session.reset();
    return {};
}

Recorder::Recorder(std::filesystem::path sessions_root, store::Store store, std::unique_ptr<capture::VideoSource> video,
                   std::unique_ptr<capture::InputSource> input)
    : m_impl(std::make_unique<Impl>(std::move(sessions_root), std::move(store), std::move(video), std::move(input))) {}

Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;

Recorder& Recorder::with_a11y(std::unique_ptr<capture::SnapshotSource> source) & {
    m_impl->a11y = std::move(source);
    return *this;
}
Recorder&& Recorder::with_a11y(std::unique_ptr<capture::SnapshotSource> source) && {
    return std::move(with_a11y(std::move(source)));
}
Recorder& Recorder::with_html(std::unique_ptr<capture::SnapshotSource> source) & {
    m_impl->html = std::move(source);
    return *this;
}
Recorder&& Recorder::with_html(std::unique_ptr<capture::SnapshotSource> source) && {
    return std::move(with_html(std::move(source)));
}
Recorder& Recorder::with_audio(std::unique_ptr<capture::AudioSource> source) & {
    m_impl->audio = std::move(source);
    return *this;
}
Recorder&& Recorder::with_audio(std::unique_ptr<capture::AudioSource> source) && {
    return std::move(with_audio(std::move(source)));
}
Recorder& Recorder::with_free_space_query(FreeSpaceQuery query) & {
    m_impl->free_space = std::move(query);
    return *this;
}
Recorder&& Recorder::with_free_space_query(FreeSpaceQuery query) && {
    return std::move(with_free_space_query(std::move(query)));
}
Recorder& Recorder::with_timings(RecorderTimings timings) & {
    m_impl->timings = timings;
    return *this;
}
Recorder&& Recorder::with_timings(RecorderTimings timings) && { return std::move(with_timings(timings)); }
Recorder& Recorder::with_disk_limits(DiskLimits limits) & {
    m_impl->limits = limits;
    return *this;
}
Recorder&& Recorder::with_disk_limits(DiskLimits limits) && { return std::move(with_disk_limits(limits)); }
Recorder& Recorder::with_low_disk_notice(std::function<void()> notice) & {
    m_impl->low_disk_notice = std::move(notice);
    return *this;
}
Recorder&& Recorder::with_low_disk_notice(std::function<void()> notice) && {
    return std::move(with_low_disk_notice(std::move(notice)));
}
Recorder& Recorder::with_capture_end_notice(std::function<void(const CaptureEnd&)> notice) & {
    m_impl->capture_end_notice = std::move(notice);
    return *this;
}
Recorder&& Recorder::with_capture_end_notice(std::function<void(const CaptureEnd&)> notice) && {
    return std::move(with_capture_end_notice(std::move(notice)));
}

Result<std::string, SessionError> Recorder::start(StartOptions options) { return m_impl->start(std::move(options)); }
Result<void, SessionError> Recorder::stop() { return m_impl->stop(); }
Result<void, SessionError> Recorder::submit() { return submit(SubmitJobs{}); }
Result<void, SessionError> Recorder::submit(const SubmitJobs& jobs) {
    return m_impl->finish(SessionState::Submitted, "submit requires Stopped/Reviewing", &jobs);
}
Result<void, SessionError> Recorder::discard() {
    return m_impl->finish(SessionState::Discarded, "discard requires Stopped/Reviewing", nullptr);
}
Result<std::optional<LowDiskStop>, SessionError> Recorder::stop_on_low_disk() { return m_impl->stop_on_low_disk(); }
Result<bool, SessionError> Recorder::stop_on_screen_end() { return m_impl->stop_on_screen_end(); }
Result<std::string, SessionError> Recorder::set_aside() { return m_impl->set_aside(); }

SessionState Recorder::state() const { return m_impl->state; }

std::shared_ptr<const std::atomic<SessionState>> Recorder::state_view() const { return m_impl->state.view(); }
store::Store& Recorder::store() { return m_impl->store; }
std::optional<FinishedSession> Recorder::last_finished() const { return m_impl->last_finished; }
std::optional<std::string> Recorder::active_session_id() const {
    if (!m_impl->session) return std::nullopt;
    return m_impl->session->id;
}

}  // namespace vx::session
