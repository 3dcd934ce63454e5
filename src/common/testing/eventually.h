#pragma once

// For tests: waits for a condition that another thread or process makes true, polling it, and
// gives up after `limit`. The default minute is long enough for a loaded 2-core machine and short
// enough that a fault fails its own test, with its message, before the runner's time-out.

#include <chrono>
#include <thread>

namespace vx::testing {

template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::minutes(1),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return static_cast<bool>(condition());
}

}  // namespace vx::testing
