#pragma once

// The screen video seam. Used only by the recorder, under its lock; start and stop alternate, one
// pair per recording. Destroying a running source stops it and discards the result.

#include "capture/capture_error.h"
#include "capture/capture_info.h"
#include "capture/session_clock.h"
#include "common/result.h"

#include <filesystem>

namespace vx::capture {

class VideoSource {
public:
    virtual ~VideoSource() = default;
    // Blocks until the encoder runs (or has failed to).
    [[nodiscard]] virtual Result<void, CaptureError> start(const std::filesystem::path& output, SharedClock clock) = 0;
    // Blocks until the encoder has finished and the file has been checked.
    [[nodiscard]] virtual Result<VideoInfo, CaptureError> stop() = 0;
    // True once the encoder of the running recording has ended by itself, not through stop. Safe
    // to ask from any thread, also while start or stop runs on another; never blocks for long.
    virtual bool has_ended() const { return false; }
};

}  // namespace vx::capture
