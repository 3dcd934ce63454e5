#pragma once

// The microphone seam. Used only by the recorder, under its lock. Note the argument order: clock
// first (the video source takes the path first).

#include "capture/capture_error.h"
#include "capture/capture_info.h"
#include "capture/session_clock.h"
#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vx::capture {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Blocks until the device is capturing or has failed.
    [[nodiscard]] virtual Result<void, CaptureError> start(SharedClock clock, const std::filesystem::path& output) = 0;
    // Blocks until the last block is encoded and the file's head rewritten.
    [[nodiscard]] virtual Result<AudioInfo, CaptureError> stop() = 0;
    // The audio facility's error once the running stream has failed (the device went away, the
    // sound server ended): from then on no more sound arrives. Safe to ask from any thread, also
    // while start or stop runs on another.
    virtual std::optional<std::string> stream_failure() const { return std::nullopt; }
};

}  // namespace vx::capture
