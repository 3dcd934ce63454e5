#include "common/shutdown_signal.h"

namespace vx {

ShutdownReceiver::ShutdownReceiver(std::shared_ptr<detail::ShutdownState> state, std::uint64_t seen)
    : m_state(std::move(state)), m_seen(seen) {}

ShutdownReceiver::ShutdownReceiver(const ShutdownReceiver& other) : m_state(other.m_state), m_seen(other.m_seen) {
    if (m_state) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->receivers;
    }
}

ShutdownReceiver& ShutdownReceiver::operator=(const ShutdownReceiver& other) {
    if (this != &other) {
        ShutdownReceiver copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ShutdownReceiver::ShutdownReceiver(ShutdownReceiver&& other) noexcept
    : m_state(std::move(other.m_state)), m_seen(other.m_seen) {}

ShutdownReceiver& ShutdownReceiver::operator=(ShutdownReceiver&& other) noexcept {
    if (this != &other) {
        if (m_state) {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            --m_state->receivers;
        }
        m_state = std::move(other.m_state);
        m_seen = other.m_seen;
    }
    return *this;
}

ShutdownReceiver::~ShutdownReceiver() {
    if (m_state) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        --m_state->receivers;
    }
}

bool ShutdownReceiver::get() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->value;
}

bool ShutdownReceiver::has_changed() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->version != m_seen;
}

WaitResult ShutdownReceiver::wait_for_change(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    bool woke = m_state->changed.wait_for(lock, timeout,
                                          [&] { return m_state->version != m_seen || !m_state->sender_alive; });
    if (!woke) return WaitResult::TimedOut;
    if (m_state->version != m_seen) {
        m_seen = m_state->version;
        return WaitResult::Changed;
    }
    return WaitResult::SenderGone;
}

WaitResult ShutdownReceiver::wait_for_change() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->version != m_seen || !m_state->sender_alive; });
    if (m_state->version != m_seen) {
        m_seen = m_state->version;
        return WaitResult::Changed;
    }
    return WaitResult::SenderGone;
}

ShutdownSender::ShutdownSender() : m_state(std::make_shared<detail::ShutdownState>()) {}

ShutdownSender::ShutdownSender(ShutdownSender&& other) noexcept : m_state(std::move(other.m_state)) {}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

ShutdownSender::~ShutdownSender() { release(); }

void ShutdownSender::release() {
    if (!m_state) return;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->sender_alive = false;
    }
    m_state->changed.notify_all();
    m_state.reset();
}

ShutdownReceiver ShutdownSender::subscribe() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->receivers;
    return ShutdownReceiver(m_state, m_state->version);
}

bool ShutdownSender::send(bool value) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->receivers == 0) return false;
        m_state->value = value;
        ++m_state->version;
    }
    m_state->changed.notify_all();
    return true;
}

std::size_t ShutdownSender::receiver_count() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->receivers;
}

bool ShutdownSender::get() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->value;
}

}  // namespace vx
