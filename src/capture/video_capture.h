#pragma once

// The screen video source: ffmpeg as a child process writing H.264 in fragmented MP4, its progress
// report turned into "video_sync.jsonl", its error output's tail kept for messages, and the
// finished file checked with ffprobe.
//
// start and stop run on the recorder's thread under its lock and block: start for at least 400 ms
// per mode tried, stop for up to about 3 s plus the probe, which is bounded by probe_limit.
//
// The encoder never outlives the program; when the program dies without stopping it, it is asked
// to end and gets a moment to write its last fragment (OnParentDeath::TerminateThenKill).

#include "capture/ffmpeg_args.h"
#include "capture/video_source.h"
#include "common/child_process.h"
#include "common/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vx::capture {

class VideoCapture final : public VideoSource {
public:
    // Runs "ffmpeg" and "ffprobe" found on the search path, with this platform's capture modes.
    VideoCapture(std::uint32_t fps, ResolutionMode mode);
    // The same with other capture modes, e.g. another platform's command lines against a fake
    // encoder.
    VideoCapture(std::uint32_t fps, ResolutionMode mode, CaptureModeBuilder modes);
    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;
    // Stops a running encoder and waits for the sync writer; no probe.
    ~VideoCapture() override;

    VideoCapture& with_binaries(std::filesystem::path ffmpeg, std::filesystem::path ffprobe);
    // Tests whose fake encoder must die within the watch give it longer on a loaded machine.
    VideoCapture& with_start_watch(std::chrono::milliseconds watch);

    Result<void, CaptureError> start(const std::filesystem::path& output, SharedClock clock) override;
    Result<VideoInfo, CaptureError> stop() override;
    // The encoder's error output closed while no stop was under way: it has exited by itself.
    bool has_ended() const override;

    // The last bytes of the encoder's error output kept for messages.
    static constexpr std::size_t tail_limit_bytes = 8192;
    // How long a just-started encoder must stay up to count as started.
    static constexpr std::chrono::milliseconds start_watch{400};
    // How long the encoder gets to finish after "q" before it is killed.
    static constexpr std::chrono::milliseconds stop_grace{3000};
    // How long an exited encoder's error output may take to reach the tail.
    static constexpr std::chrono::milliseconds tail_drain{1000};
    // How long the probe of the finished file may run. It reads only the boxes' headers: about a
    // second for an hour of one-second fragments on a busy machine. A probe that hangs must not
    // keep the stop (and the recorder lock its caller holds) waiting.
    static constexpr std::chrono::milliseconds probe_limit{10000};

private:
    struct TailBuffer {
        std::mutex mutex;
        std::condition_variable ended;
        std::string bytes;
        // Set by the reader once the encoder's error output has closed.
        bool closed = false;
        // Set by stop before it asks the encoder to end, so that end is not taken for an early one.
        bool stopping = false;
    };
    struct Spawned {
        ChildProcess child;
        std::chrono::steady_clock::time_point at;
    };

    // That mode's message; `no_thread` when the system had no thread for the error reader.
    struct SpawnFailure {
        std::string message;
        bool no_thread = false;
    };
    Result<Spawned, SpawnFailure> spawn_ffmpeg(const CaptureMode& mode);
    // Once the encoder has exited: first lets the reader drain what it wrote last.
    std::string take_tail_text();
    static void graceful_stop(ChildProcess& child);
    static void read_stderr(const std::shared_ptr<TailBuffer>& tail, PipeReader pipe);

    std::optional<ChildProcess> m_child;
    std::filesystem::path m_ffmpeg = "ffmpeg";
    std::filesystem::path m_ffprobe = "ffprobe";
    std::chrono::milliseconds m_start_watch = start_watch;
    std::optional<std::filesystem::path> m_output;
    std::optional<std::chrono::steady_clock::time_point> m_spawned_at;
    std::shared_ptr<TailBuffer> m_tail = std::make_shared<TailBuffer>();
    std::optional<Thread> m_sync_thread;
    std::uint32_t m_fps;
    ResolutionMode m_mode;
    CaptureModeBuilder m_modes;
};

}  // namespace vx::capture
