#include "auth/loopback_socket.h"

#include <algorithm>

namespace vx::auth::net {

int poll_timeout_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return 0;
    // Rounded up so a wait never ends just short of its deadline.
    return static_cast<int>(std::min<long long>(left + 1, 60'000));
}

void close_gracefully(Socket socket, Clock::time_point until) {
    detail::shutdown_send(socket);
    // Browsers send their whole request at once and close on "Connection: close"; a short quiet
    // gap therefore ends the drain without holding the sign-in for the full linger time.
    constexpr int kQuietGapMs = 50;
    constexpr std::size_t kMaxDrainBytes = std::size_t{64} * 1024;
    char sink[4096];
    std::size_t drained = 0;
    while (drained < kMaxDrainBytes) {
        if (!detail::readable_within(socket, std::min(poll_timeout_ms(until), kQuietGapMs))) break;
        auto received = receive(socket, sink, sizeof sink);
        if (!received || received->status != ReceiveStatus::Data) break;
        drained += received->bytes;
    }
}

}  // namespace vx::auth::net
