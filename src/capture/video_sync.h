#pragma once

// "video_sync.jsonl": pairs of (video time the encoder has reached, recording clock), one line per
// block of ffmpeg's progress report, so the video can be lined up with the other session files.

#include "capture/session_clock.h"
#include "common/child_process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vx::capture {

// The video time in milliseconds that one progress line ("out_time_us=...", "out_time_ms=..." in
// microseconds, "out_time=HH:MM:SS.ffffff") carries, or nothing.
std::optional<std::uint64_t> parse_progress_time(std::string_view line);

// Reads the progress report until the pipe ends and writes the sync log at `path`. A file that
// cannot be created only means no log: the pipe is still drained so the encoder never stalls.
void write_video_sync(PipeReader progress, SharedClock clock, const std::filesystem::path& path);

}  // namespace vx::capture
