#pragma once

// A source of periodic snapshots (accessibility, HTML). Used by one thread at a time: its poller
// while a recording runs, the recorder otherwise.

#include "capture/capture_error.h"
#include "capture/session_clock.h"
#include "common/json.h"
#include "common/result.h"

#include <optional>

namespace vx::capture {

class SnapshotSource {
public:
    virtual ~SnapshotSource() = default;
    // Gives the source the recording's clock; called when its poller starts.
    virtual void set_clock(SharedClock clock) = 0;
    // One snapshot, or nothing when there is none to take now. Objects keep their keys sorted.
    [[nodiscard]] virtual Result<std::optional<json>, CaptureError> snapshot() = 0;
};

// Fills a snapshot slot that has nothing to offer on this platform (the HTML slot): it keeps no
// clock and never yields a snapshot.
class NullSnapshotSource final : public SnapshotSource {
public:
    void set_clock(SharedClock clock) override { clock.reset(); }
    Result<std::optional<json>, CaptureError> snapshot() override { return std::optional<json>{}; }
};

}  // namespace vx::capture
