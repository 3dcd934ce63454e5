#pragma once

// The clock of one recording. Every t_ms in a session's files is a reading of it. Immutable after
// creation, so any thread may read it at any time through the shared pointer.

#include <chrono>
#include <cstdint>
#include <memory>

namespace vx::capture {

class SessionClock {
public:
    virtual ~SessionClock() = default;
    // Whole milliseconds since the clock was made, truncated.
    virtual std::uint64_t now_ms() const = 0;

    // A clock on the monotonic system clock, started now.
    static std::shared_ptr<SessionClock> start_new();
};

using SharedClock = std::shared_ptr<SessionClock>;

// Whole seconds x 1000 plus the sub-second nanoseconds / 1,000,000, truncated; 0 for a negative span.
std::uint64_t elapsed_ms(std::chrono::nanoseconds elapsed);

}  // namespace vx::capture
