#pragma once

// Recordings a crash, a kill, a closed window or a power cut left behind: their rows still read
// "Recording" or "Stopped", and no Recorder holds them any more. At start-up each is finalised
// from what its folder holds and submitted like a user's Stop would have.

#include "auth/auth_cache.h"
#include "store/store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::app {

// The rows left "Recording" or "Stopped". Read before the page can start a recording of its own.
// The same reading of the rows also removes the folders under `sessions_dir` that a start cut
// short left without one (remove_folders_without_rows).
std::vector<store::SessionRow> interrupted_sessions(store::Store& store, const std::filesystem::path& sessions_dir);

// A start cut short (a signal, a video that would not start) can leave a session folder with no
// row: it never became a recording the user saw start. Removes every such folder under
// `sessions_dir` that `rows` does not name, one WARN event each; only at start-up, before a
// recording can start.
void remove_folders_without_rows(const std::vector<store::SessionRow>& rows, const std::filesystem::path& sessions_dir);

struct RecoveryContext {
    std::filesystem::path db_path;
    std::filesystem::path sessions_dir;
    std::filesystem::path ffprobe = "ffprobe";
    std::shared_ptr<auth::AuthCache> auth;
    std::shared_ptr<auth::AccessTokenCache> token;
    // An encoder orphaned by the crash may still be finishing "video.mp4": a video written to this
    // recently is waited for, up to `settle_limit`.
    std::chrono::milliseconds settle_quiet{2000};
    std::chrono::milliseconds settle_limit{15000};
};

// Where a recovered session's duration came from.
enum class DurationSource { Metadata, Row, Video, Timestamps, None };

struct RecoveredDuration {
    std::uint64_t duration_ms = 0;
    DurationSource source = DurationSource::None;
};

// The recording's length as its folder tells it (see recovery.cpp for the order of the sources).
RecoveredDuration recovered_duration(const std::filesystem::path& folder, const store::SessionRow& row,
                                     std::uint64_t metadata_duration_ms, const std::filesystem::path& ffprobe);

// Finalises and submits each of `rows`, one WARN event per session; opens its own store
// connection. Every failure is logged and leaves that session as it was.
void recover_sessions(const RecoveryContext& context, const std::vector<store::SessionRow>& rows);

}  // namespace vx::app
