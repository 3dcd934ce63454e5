#pragma once

// For tests: a one-shot latch on a mutex and a condition variable, in place of std::latch. The
// mingw runtime's atomic wait, under std::latch, can miss its wake-up: a waiter then sleeps for
// good after the count has reached zero (seen under Wine). Waits end after a minute at most, so a
// thread that never arrives fails its test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vx::testing {

class Latch {
public:
    explicit Latch(std::ptrdiff_t count) : m_count(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count > 0 && --m_count == 0) m_zero.notify_all();
    }

    // True once the count is zero; false when a minute passed first.
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_zero.wait_for(lock, std::chrono::minutes(1), [&] { return m_count == 0; });
    }

    bool arrive_and_wait() {
        count_down();
        return wait();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    std::ptrdiff_t m_count;
};

}  // namespace vx::testing
