#pragma once

// Session ids: random (version 4) UUIDs in their lower-case hyphenated text, which also names the
// session's folder.

#include <optional>
#include <string>
#include <string_view>

namespace vx::session {

// 36 characters, 8-4-4-4-12 lower-case hexadecimal digits. Nothing when the system gives no
// random bytes.
std::optional<std::string> new_session_id();

// True for the canonical text of a version-4 UUID as new_session_id writes it.
bool is_session_id(std::string_view text);

}  // namespace vx::session
