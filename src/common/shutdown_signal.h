#pragma once

// A watched boolean with one sender and any number of receivers. Receivers read the current value
// without waiting, or wait for a value newer than the one they last saw. Dropping the sender wakes
// every waiter with SenderGone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace vx {

namespace detail {
struct ShutdownState {
    std::mutex mutex;
    std::condition_variable changed;
    bool value = false;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
};
}  // namespace detail

enum class WaitResult { Changed, TimedOut, SenderGone };

class ShutdownReceiver {
public:
    ShutdownReceiver(const ShutdownReceiver& other);
    ShutdownReceiver& operator=(const ShutdownReceiver& other);
    ShutdownReceiver(ShutdownReceiver&& other) noexcept;
    ShutdownReceiver& operator=(ShutdownReceiver&& other) noexcept;
    ~ShutdownReceiver();

    // The current value; does not mark it seen.
    bool get() const;
    // True when a value was set since this receiver last looked.
    bool has_changed() const;
    // Waits until a value newer than the last seen one is set (and marks it seen), the sender is
    // gone, or the time-out passes, whichever comes first.
    WaitResult wait_for_change(std::chrono::milliseconds timeout);
    // As wait_for_change, without a time-out.
    WaitResult wait_for_change();

private:
    friend class ShutdownSender;
    ShutdownReceiver(std::shared_ptr<detail::ShutdownState> state, std::uint64_t seen);

    std::shared_ptr<detail::ShutdownState> m_state;
    std::uint64_t m_seen = 0;
};

class ShutdownSender {
public:
    ShutdownSender();
    ShutdownSender(const ShutdownSender&) = delete;
    ShutdownSender& operator=(const ShutdownSender&) = delete;
    ShutdownSender(ShutdownSender&& other) noexcept;
    ShutdownSender& operator=(ShutdownSender&& other) noexcept;
    ~ShutdownSender();

    // A new receiver that counts the current value as seen.
    ShutdownReceiver subscribe();
    // Stores the value and wakes every receiver. Fails (storing nothing) when no receiver exists.
    bool send(bool value);
    std::size_t receiver_count() const;
    bool get() const;

private:
    void release();
    std::shared_ptr<detail::ShutdownState> m_state;
};

}  // namespace vx
