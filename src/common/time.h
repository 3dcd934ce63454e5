#pragma once

#include <cstdint>

namespace vx {

// Wall-clock milliseconds since the Unix epoch, taken as one (monotonic, wall-clock) pair on first
// use plus the monotonic time elapsed since: later calls never go backwards when the system clock
// is changed. Saturates at the int64 limits.
std::int64_t unix_now_ms();

// Plain wall-clock readings, for times that must follow the system clock.
std::int64_t system_now_ms();
// Whole seconds since 1970; 0 for a clock set before 1970.
std::uint64_t system_now_secs();

}  // namespace vx
