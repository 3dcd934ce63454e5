#include "capture/video_capture.h"

#include "capture/ffmpeg_output.h"
#include "capture/video_fragments.h"
#include "capture/video_sync.h"
#include "common/utf8.h"

#include <thread>
#include <utility>

namespace vx::capture {

namespace {
constexpr std::chrono::milliseconds stop_poll{50};

// Thread creation failing is no capture error of the source but a failure of the system; it is
// still reported as a value so the caller can give up cleanly.
CaptureError thread_failure() { return CaptureError::other("failed to spawn thread"); }

// Waits for the sync log's writer once the encoder is gone. A writer that ended by an exception
// has logged it, and its log is only short: the video's own duration is what stop reports.
void join_sync_thread(std::optional<Thread>& sync_thread) {
    if (sync_thread) (void)sync_thread->join();
    sync_thread.reset();
}
}  // namespace

VideoCapture::VideoCapture(std::uint32_t fps, ResolutionMode mode) : VideoCapture(fps, mode, platform_capture_modes) {}

VideoCapture::VideoCapture(std::uint32_t fps, ResolutionMode mode, CaptureModeBuilder modes)
    : m_fps(fps), m_mode(mode), m_modes(std::move(modes)) {}

VideoCapture::~VideoCapture() {
    if (m_child) graceful_stop(*m_child);
    m_child.reset();
    join_sync_thread(m_sync_thread);
}

VideoCapture& VideoCapture::with_binaries(std::filesystem::path ffmpeg, std::filesystem::path ffprobe) {
    m_ffmpeg = std::move(ffmpeg);
    m_ffprobe = std::move(ffprobe);
    return *this;
}

VideoCapture& VideoCapture::with_start_watch(std::chrono::milliseconds watch) {
    m_start_watch = watch;
    return *this;
}

Result<VideoCapture::Spawned, VideoCapture::SpawnFailure> VideoCapture::spawn_ffmpeg(const CaptureMode& mode) {
    ChildOptions options;
    options.program = m_ffmpeg;
    options.args = mode.args;
    options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Pipe;
    // ffmpeg ends on SIGTERM as on "q": it writes its last fragment and closes the file.
    options.on_parent_death = OnParentDeath::TerminateThenKill;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) return fail(SpawnFailure{"spawn failed: " + spawned.error().message, false});
    ChildProcess child = std::move(*spawned);
    const auto at = std::chrono::steady_clock::now();
    // An encoder that ends within the watch has failed to start; one still up at its end has
    // started. Looking now and then ends a failed start as soon as it shows.
    auto state = child.try_wait();
    while (state && !state->has_value() && std::chrono::steady_clock::now() < at + m_start_watch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = child.try_wait();
    }
    if (!state || !state->has_value()) {
        {
            std::lock_guard<std::mutex> lock(m_tail->mutex);
            m_tail->bytes.clear();
            m_tail->closed = false;
            m_tail->stopping = false;
        }
        // Ends by itself when ffmpeg closes its error output; never joined.
        auto reader = spawn_thread("vx-ffmpeg-stderr",
                                   [tail = m_tail, pipe = std::make_shared<PipeReader>(child.take_stderr())]() mutable {
                                       read_stderr(tail, std::move(*pipe));
                                   });
        if (!reader) return fail(SpawnFailure{"failed to spawn thread", true});
        reader->detach();
        return Spawned{std::move(child), at};
    }

    PipeReader err = child.take_stderr();
    std::string text = err.read_to_end().value_or(std::string());
    err.close();
    if (!is_valid_utf8(text)) text.clear();
    std::string tail = stderr_tail(text);
    if (tail.empty()) return fail(SpawnFailure{"exited immediately after start", false});
    return fail(SpawnFailure{std::move(tail), false});
}

void VideoCapture::read_stderr(const std::shared_ptr<TailBuffer>& tail, PipeReader pipe) {
    char buffer[4096];
    for (;;) {
        auto got = pipe.read(buffer, sizeof buffer);
        if (!got || *got == 0) break;
        std::lock_guard<std::mutex> lock(tail->mutex);
        tail->bytes.append(buffer, *got);
        if (tail->bytes.size() > tail_limit_bytes) tail->bytes.erase(0, tail->bytes.size() - tail_limit_bytes);
    }
    pipe.close();
    {
        std::lock_guard<std::mutex> lock(tail->mutex);
        tail->closed = true;
    }
    tail->ended.notify_all();
}

std::string VideoCapture::take_tail_text() {
    std::unique_lock<std::mutex> lock(m_tail->mutex);
    // The encoder's last lines, written just before it exited, may still be in the pipe. Bounded:
    // a process it left behind could hold the pipe open.
    m_tail->ended.wait_for(lock, tail_drain, [&] { return m_tail->closed; });
    return sanitize_utf8(m_tail->bytes);
}

Result<void, CaptureError> VideoCapture::start(const std::filesystem::path& output, SharedClock clock) {
    const std::string output_text = path_text(output);
    std::vector<std::pair<std::string, std::string>> failures;
    std::optional<Spawned> spawned;
    for (const CaptureMode& mode : m_modes(m_fps, m_mode, output_text)) {
        auto attempt = spawn_ffmpeg(mode);
        if (attempt) {
            spawned = std::move(*attempt);
            break;
        }
        if (attempt.error().no_thread) return fail(thread_failure());
        failures.emplace_back(mode.label, std::move(attempt.error().message));
    }
    if (!spawned) return fail(CaptureError::unavailable(start_failure_message(failures)));

    if (m_sync_thread) m_sync_thread->detach();
    m_sync_thread.reset();
    const std::filesystem::path sync_path = output.parent_path() / "video_sync.jsonl";
    auto progress = std::make_shared<PipeReader>(spawned->child.take_stdout());
    auto sync = spawn_thread("vx-video-sync", [progress, clock = std::move(clock), sync_path]() mutable {
        write_video_sync(std::move(*progress), std::move(clock), sync_path);
    });
    if (!sync) {
        graceful_stop(spawned->child);
        return fail(thread_failure());
    }
    m_sync_thread = std::move(*sync);
    m_child = std::move(spawned->child);
    m_spawned_at = spawned->at;
    m_output = output;
    return {};
}

void VideoCapture::graceful_stop(ChildProcess& child) {
    {
        PipeWriter in = child.take_stdin();
        // A failed write is ignored: the deadline below still ends the child.
        (void)in.write_all("q");
    }
    const auto deadline = std::chrono::steady_clock::now() + stop_grace;
    for (;;) {
        auto state = child.try_wait();
        if (state && state->has_value()) break;
        if (!state || std::chrono::steady_clock::now() >= deadline) {
            // Past the grace period, or the child cannot be asked: it is killed as best we can.
            (void)child.kill();
            (void)child.wait();
            break;
        }
        std::this_thread::sleep_for(stop_poll);
    }
}

bool VideoCapture::has_ended() const {
    std::lock_guard<std::mutex> lock(m_tail->mutex);
    return m_tail->closed && !m_tail->stopping;
}

Result<VideoInfo, CaptureError> VideoCapture::stop() {
    std::optional<ChildProcess> child = std::exchange(m_child, std::nullopt);
    if (child) {
        auto state = child->try_wait();
        if (!state || !state->has_value()) {
            std::lock_guard<std::mutex> lock(m_tail->mutex);
            m_tail->stopping = true;
        }
        if (state && state->has_value()) {
            join_sync_thread(m_sync_thread);
            const std::string tail = stderr_tail(take_tail_text());
            child.reset();
            // The path stays so a second stop probes the file; the run time would be stale by then.
            m_spawned_at.reset();
            return fail(CaptureError::unavailable("screen capture stopped early \u2014 ffmpeg: " + tail));
        }
        graceful_stop(*child);
        child.reset();
    }
    join_sync_thread(m_sync_thread);

    std::uint64_t run_ms = 0;
    if (const auto at = std::exchange(m_spawned_at, std::nullopt)) {
        run_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *at).count());
    }
    const std::optional<std::filesystem::path> output = std::exchange(m_output, std::nullopt);
    if (!output) return fail(CaptureError::unavailable("video stop() called without a prior start()"));

    const std::string output_text = path_text(*output);
    ChildOptions probe;
    probe.program = m_ffprobe;
    probe.args = probe_args(output_text);
    // The probe's exit status and error output are not looked at: its report decides. One that
    // runs out of time counts as one that could not run.
    const auto probed = [&]() -> std::optional<ProbeReport> {
        auto ran = run_collecting(probe, probe_limit);
        if (!ran) return std::nullopt;
        return parse_probe_output(ran->out);
    };
    if (const auto report = probed()) return video_info_from(*report, run_ms);
    // A write the full disk refused part way leaves a fragment cut short at the end, and the
    // demuxer then rejects the whole file; without it, every fragment written whole is kept.
    if (trim_to_whole_fragments(*output)) {
        if (const auto report = probed()) return video_info_from(*report, run_ms);
    }
    // Kept for a later stop to probe again: a file unreadable now (a disk that was full while its
    // last fragment was written) can be read once there is room, and a retried stop keeps its video.
    m_output = output;
    const std::string tail = stderr_tail(take_tail_text());
    if (!tail.empty())
        return fail(CaptureError::unavailable("no readable video at " + output_text + " \u2014 ffmpeg: " + tail));
    return fail(CaptureError::unavailable("ffprobe could not read the finalized video at " + output_text +
                                          " (missing or truncated capture)"));
}

}  // namespace vx::capture
