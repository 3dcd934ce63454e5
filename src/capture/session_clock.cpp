#include "capture/session_clock.h"

namespace vx::capture {

namespace {

class SteadySessionClock final : public SessionClock {
public:
    SteadySessionClock() : m_start(std::chrono::steady_clock::now()) {}
    std::uint64_t now_ms() const override { return elapsed_ms(std::chrono::steady_clock::now() - m_start); }

private:
    const std::chrono::steady_clock::time_point m_start;
};

}  // namespace

std::shared_ptr<SessionClock> SessionClock::start_new() { return std::make_shared<SteadySessionClock>(); }

std::uint64_t elapsed_ms(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() < 0) return 0;
    const auto ns = static_cast<std::uint64_t>(elapsed.count());
    return (ns / 1'000'000'000u) * 1000u + (ns % 1'000'000'000u) / 1'000'000u;
}

}  // namespace vx::capture
