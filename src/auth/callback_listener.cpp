#include "auth/callback_listener.h"

#include "common/url.h"
#include "common/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vx::auth {

const std::string_view kCallbackPage =
    "<!doctype html><meta charset=utf-8><body style=\"font-family:system-ui;padding:3rem;text-align:center\">"
    "<h2>Signed in to Zelvane</h2><p>You can close this tab and return to the app.</p></body>";

namespace {

std::string make_good_answer() {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        kCallbackPage.size(), kCallbackPage);
}

const std::string& good_answer_storage() {
    static const std::string answer = make_good_answer();
    return answer;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes one code point of valid UTF-8 at `pos` and advances past it.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b0 : (b0 & (0x7F >> length));
    for (std::size_t k = 1; k < length && pos + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    pos += length;
    return cp;
}

std::optional<std::string> callback_query_of(std::string_view line_bytes) {
    std::string target = request_target(sanitize_utf8(line_bytes));
    std::size_t question = target.find('?');
    std::string_view path = std::string_view(target).substr(0, question);
    std::string_view query = question == std::string::npos ? std::string_view()
                                                           : std::string_view(target).substr(question + 1);
    if (path != "/callback" || query.empty()) return std::nullopt;
    return std::string(query);
}

struct Connection {
    net::Socket socket;
    std::string buffer;
    // When its request line must be complete, counted from the accept.
    net::Clock::time_point head_until;
};

}  // namespace

const std::string_view kGoodAnswer = good_answer_storage();
const std::string_view kNotFoundAnswer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

Result<CallbackListener, std::string> bind_callback_listener(std::span<const std::uint16_t> ports) {
    for (std::uint16_t port : ports) {
        auto socket = net::listen_loopback(port);
        if (socket) {
            std::uint16_t bound = net::local_port(*socket);
            return CallbackListener{std::move(*socket), bound};
        }
    }
    std::string list;
    for (std::uint16_t port : ports) list += (list.empty() ? "" : ", ") + std::to_string(port);
    return fail(fmt::format("could not bind any loopback callback port ([{}] all in use)", list));
}

namespace {

// What one read on a connection led to.
struct ReadStep {
    enum class Kind { Waiting = 1, Refused, Callback } kind = Kind::Waiting;
    std::string query;
};

// Reads once from a connection and, when its request line is complete, answers it.
Result<ReadStep, ServeFailure> read_and_answer(Connection& c, const ServeOptions& options) {
    char chunk[kReadSize];
    auto got = net::receive(c.socket, chunk, sizeof chunk);
    if (!got) return fail(ServeFailure{ServeFailureKind::Failed, "read callback: " + got.error()});
    if (got->status == net::ReceiveStatus::WouldBlock) return ReadStep{};
    std::optional<std::string_view> line;
    if (got->status == net::ReceiveStatus::Closed) {
        // The peer ended its side: what came so far is the line.
        line = c.buffer;
    } else {
        c.buffer.append(chunk, got->bytes);
        if (c.buffer.size() > kRequestLineLimit)
            return fail(ServeFailure{ServeFailureKind::Failed, "callback request line too long"});
        std::size_t end = c.buffer.find("\r\n");
        if (end != std::string::npos) line = std::string_view(c.buffer).substr(0, end);
    }
    if (!line) return ReadStep{};
    auto linger_until = net::Clock::now() + options.close_linger;
    auto query = callback_query_of(*line);
    net::send_best_effort(c.socket, query ? kGoodAnswer : kNotFoundAnswer, linger_until);
    net::close_gracefully(std::move(c.socket), linger_until);
    if (!query) return ReadStep{ReadStep::Kind::Refused, {}};
    return ReadStep{ReadStep::Kind::Callback, std::move(*query)};
}

}  // namespace

Result<std::string, ServeFailure> serve_oauth_callback(const CallbackListener& listener,
                                                       net::Clock::time_point deadline, const ServeOptions& options) {
    const std::size_t slots = std::max<std::size_t>(options.max_connections, 1);
    // At most half the slots are refilled per pass, so a connection just taken is read at least
    // once before newer ones can push it out.
    const std::size_t accepts_per_pass = std::max<std::size_t>(slots / 2, 1);
    std::vector<Connection> connections;  // oldest first
    while (true) {
        if (net::Clock::now() >= deadline)
            return fail(ServeFailure{ServeFailureKind::TimedOut, "sign-in deadline passed"});

        // The listener is always watched: a full set of slots must not keep a new connection out.
        std::vector<const net::Socket*> watched{&listener.socket};
        auto wake_at = deadline;
        for (const auto& c : connections) {
            watched.push_back(&c.socket);
            wake_at = std::min(wake_at, c.head_until);
        }
        auto ready = net::wait_readable(watched, wake_at);
        if (!ready) return fail(ServeFailure{ServeFailureKind::Failed, "await callback: " + ready.error()});
        const auto polled_at = net::Clock::now();

        bool listener_ready = false;
        std::vector<std::size_t> finished;
        for (std::size_t index : *ready) {
            if (index == 0) {
                listener_ready = true;
                continue;
            }
            const std::size_t c_index = index - 1;
            auto step = read_and_answer(connections[c_index], options);
            if (!step) return fail(std::move(step.error()));
            if (step->kind == ReadStep::Kind::Callback) return std::move(step->query);
            if (step->kind == ReadStep::Kind::Refused) finished.push_back(c_index);
        }
        // Highest index first, so the others stay where they are.
        std::sort(finished.rbegin(), finished.rend());
        for (std::size_t i : finished) connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        // Late request lines go unanswered. Judged by what the wait just saw, so a request that was
        // already waiting while this thread ran late is read, not dropped.
        std::erase_if(connections, [&](const Connection& c) { return c.head_until <= polled_at; });

        for (std::size_t taken = 0; listener_ready && taken < accepts_per_pass; ++taken) {
            auto accepted = net::accept_pending(listener.socket);
            if (!accepted) return fail(ServeFailure{ServeFailureKind::Failed, "await callback: " + accepted.error()});
            if (!*accepted) break;
            // Closed unanswered; a browser redoes a preconnection it loses.
            if (connections.size() >= slots) connections.erase(connections.begin());
            connections.push_back(Connection{std::move(**accepted), {}, net::Clock::now() + options.head_deadline});
        }
    }
}

std::string request_target(std::string_view line) {
    // Words are runs of non-space code points; the target is the second.
    std::size_t pos = 0;
    int word = 0;
    std::size_t start = 0;
    bool in_word = false;
    while (pos < line.size()) {
        std::size_t at = pos;
        char32_t cp = next_code_point(line, pos);
        if (is_unicode_space(cp)) {
            if (in_word && word == 2) return std::string(line.substr(start, at - start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++word;
            start = at;
        }
    }
    if (in_word && word == 2) return std::string(line.substr(start));
    return {};
}

std::map<std::string, std::string> parse_callback_query(std::string_view query) {
    std::map<std::string, std::string> map;
    for (auto& [name, value] : vx::parse_form_urlencoded(query)) map[name] = std::move(value);
    return map;
}

std::string AuthError::text() const {
    return (kind == Kind::InvalidConfig ? "invalid oauth configuration: " : "token exchange failed: ") + payload;
}

Result<CallbackParams, AuthError> parse_callback(std::string_view query) {
    auto map = parse_callback_query(query);
    if (auto error = map.find("error"); error != map.end()) {
        auto description = map.find("error_description");
        std::string text = fmt::format("authorize error: {} {}", error->second,
                                       description != map.end() ? description->second : std::string());
        return fail(AuthError{AuthError::Kind::TokenExchange, vx::trim_unicode_whitespace(text)});
    }
    auto code = map.find("code");
    if (code == map.end() || code->second.empty())
        return fail(AuthError{AuthError::Kind::InvalidConfig, "callback missing code"});
    auto state = map.find("state");
    if (state == map.end() || state->second.empty())
        return fail(AuthError{AuthError::Kind::InvalidConfig, "callback missing state"});
    return CallbackParams{code->second, state->second};
}

}  // namespace vx::auth
