#pragma once

// A bounded multi-producer queue for capture threads: producers never block (try_push refuses and
// counts when full), the consumer blocks until an item arrives or the queue is closed and drained.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vx {

enum class PushResult { Pushed, Full, Closed };

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    PushResult try_push(T item) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed) return PushResult::Closed;
            if (m_items.size() >= m_capacity) {
                ++m_refused;
                return PushResult::Full;
            }
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return PushResult::Pushed;
    }

    // Blocks until an item is there; nothing once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_items.empty() || m_closed; });
        return take_locked();
    }

    std::optional<T> try_pop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return take_locked();
    }

    // Refuses further pushes; items already queued can still be popped.
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }
    std::size_t capacity() const { return m_capacity; }
    std::uint64_t refused_count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refused;
    }

private:
    std::optional<T> take_locked() {
        if (m_items.empty()) return std::nullopt;
        std::optional<T> item(std::move(m_items.front()));
        m_items.pop_front();
        return item;
    }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
    std::uint64_t m_refused = 0;
};

}  // namespace vx
