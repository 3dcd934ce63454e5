#pragma once

// The loopback receiver of the sign-in's redirect: it waits on 127.0.0.1 for the one request to
// "/callback" with a query, answers the browser with a short page and hands back the raw query.
// It reads only request lines; every other path gets a 404.
//
// Connections are read side by side, so a browser's idle pre-connection cannot hold up the real
// redirect. Local programs can open connections too, so none may hold the receiver: each gets a
// short total deadline for its request line (sending a byte now and then does not extend it), and
// when every slot is taken a new connection pushes out the oldest, so the browser's request is
// read at once however many idle or trickling clients wait. Answers are followed by a graceful
// close (write side shut, the rest of the request drained) so browsers see the page and not a
// reset. serve_oauth_callback blocks the calling thread until it returns.

#include "auth/auth_settings.h"
#include "auth/loopback_socket.h"
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace vx::auth {

inline constexpr std::size_t kRequestLineLimit = 16384;
inline constexpr std::size_t kReadSize = 1024;

extern const std::string_view kCallbackPage;
extern const std::string_view kGoodAnswer;
extern const std::string_view kNotFoundAnswer;

struct CallbackListener {
    net::Socket socket;
    std::uint16_t port = 0;
};

// The first of `ports` that binds on 127.0.0.1, or "could not bind any loopback callback port
// ([8765, 8766, 8767, 8768, 8769] all in use)".
[[nodiscard]] Result<CallbackListener, std::string> bind_callback_listener(
    std::span<const std::uint16_t> ports = kCallbackPorts);

struct ServeOptions {
    // A connection whose request line is not complete this long after it was accepted is closed
    // unanswered. A browser sends its line at once; a preconnection it had open is simply redone.
    std::chrono::milliseconds head_deadline{5'000};
    // Longest time spent sending an answer and draining the request after it.
    std::chrono::milliseconds close_linger{1'000};
    // Connections read at once. When all are taken, a new one closes the oldest unanswered.
    std::size_t max_connections = 16;
};

enum class ServeFailureKind { TimedOut = 1, Failed };
struct ServeFailure {
    ServeFailureKind kind;
    // "await callback: {}", "read callback: {}" or "callback request line too long".
    std::string message;
};

// The query of the first good redirect, exactly as it stood in the request line, or the failure.
// Ends with TimedOut when `deadline` passes first.
[[nodiscard]] Result<std::string, ServeFailure> serve_oauth_callback(const CallbackListener& listener,
                                                                     net::Clock::time_point deadline,
                                                                     const ServeOptions& options = {});

// The target of a request line (its second word; words split at runs of Unicode white space),
// or empty when there is none.
std::string request_target(std::string_view line);

// Form-decoded pairs of the query; a name seen again replaces the earlier value.
std::map<std::string, std::string> parse_callback_query(std::string_view query);

struct CallbackParams {
    std::string code;
    std::string state;
};

struct AuthError {
    enum class Kind { InvalidConfig = 1, TokenExchange };
    Kind kind;
    std::string payload;

    // "invalid oauth configuration: {}" or "token exchange failed: {}".
    std::string text() const;
};

// The code and state of a redirect; an "error" parameter, or a missing code or state, is an
// AuthError. Parameters other than these (such as "iss") are ignored.
[[nodiscard]] Result<CallbackParams, AuthError> parse_callback(std::string_view query);

}  // namespace vx::auth
