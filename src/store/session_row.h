#pragma once

// What the store keeps about one recorded session, and the enums whose names it stores as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::store {

// The system a session was recorded on; stored as "macos", "windows" or "linux".
enum class Os { MacOs, Windows, Linux };

std::string_view os_text(Os os);
// Exact, case-sensitive match of the three texts; nothing for any other text.
std::optional<Os> parse_os(std::string_view text);

// The recorder's state. A session row keeps its name ("Recording", "Submitted", ...) as it was at
// the row's last write; the store never parses that text back.
enum class SessionState { Idle, Recording, Stopped, Reviewing, Submitted, Discarded };

std::string_view session_state_name(SessionState state);
std::optional<SessionState> parse_session_state(std::string_view name);

// One row of the sessions table, in column order.
struct SessionRow {
    std::string id;  // canonical UUID text
    std::string task_instruction;
    std::optional<std::string> target_app;
    Os os = Os::Windows;
    std::int64_t created_at_ms = 0;
    std::string state;  // a SessionState name
    std::int64_t duration_ms = 0;
    bool uploaded = false;

    bool operator==(const SessionRow&) const = default;
};

// A session with the counts of its upload jobs that the session list and the upload status show.
struct SessionUploads {
    SessionRow row;
    std::int64_t failed_jobs = 0;      // status "failed"
    std::int64_t unfinished_jobs = 0;  // status other than "done", the failed ones included

    bool operator==(const SessionUploads&) const = default;
};

}  // namespace vx::store
