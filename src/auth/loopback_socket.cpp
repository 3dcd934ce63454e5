#include "auth/loopback_socket.h"

#include <algorithm>

namespace vx::auth::net {

int poll_timeout_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return 0;
    // Rounded up so a wait never ends just short of its deadline.
    return static_cast<int>(std::min<long long>(left + 1, 60'000));
}

Result<std::vector<std::size_t>, std::string> wait_readable(const std::vector<const Socket*>& sockets,
                                                            Clock::time_point until) {
    // A wait longer than poll's cap takes several polls.
    while (true) {
        auto ready = VX_TRY(detail::poll_sockets(sockets, detail::Readiness::Readable, poll_timeout_ms(until)));
        if (!ready.empty() || Clock::now() >= until) return ready;
    }
}

void send_best_effort(const Socket& socket, std::string_view bytes, Clock::time_point until) {
    while (!bytes.empty()) {
        const auto sent = detail::send_some(socket, bytes);
        if (!sent) return;
        if (*sent > 0) {
            bytes.remove_prefix(*sent);
            continue;
        }
        const auto writable = detail::poll_sockets({&socket}, detail::Readiness::Writable, poll_timeout_ms(until));
        if (!writable || writable->empty()) return;
    }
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
        const auto readable = detail::poll_sockets({&socket}, detail::Readiness::Readable,
                                                   std::min(poll_timeout_ms(until), kQuietGapMs));
        if (!readable || readable->empty()) break;
        auto received = receive(socket, sink, sizeof sink);
        if (!received || received->status != ReceiveStatus::Data) break;
        drained += received->bytes;
    }
}

}  // namespace vx::auth::net
