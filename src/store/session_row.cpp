#include "store/session_row.h"

#include <array>
#include <utility>

namespace vx::store {

namespace {

constexpr std::array<std::pair<Os, std::string_view>, 3> kOsTexts = {{
    {Os::MacOs, "macos"},
    {Os::Windows, "windows"},
    {Os::Linux, "linux"},
}};

constexpr std::array<std::pair<SessionState, std::string_view>, 6> kStateNames = {{
    {SessionState::Idle, "Idle"},
    {SessionState::Recording, "Recording"},
    {SessionState::Stopped, "Stopped"},
    {SessionState::Reviewing, "Reviewing"},
    {SessionState::Submitted, "Submitted"},
    {SessionState::Discarded, "Discarded"},
}};

}  // namespace

std::string_view os_text(Os os) {
    for (const auto& [value, text] : kOsTexts) {
        if (value == os) return text;
    }
    return "windows";
}

std::optional<Os> parse_os(std::string_view text) {
    for (const auto& [value, known] : kOsTexts) {
        if (known == text) return value;
    }
    return std::nullopt;
}

std::string_view session_state_name(SessionState state) {
    for (const auto& [value, name] : kStateNames) {
        if (value == state) return name;
    }
    return "Idle";
}

std::optional<SessionState> parse_session_state(std::string_view name) {
    for (const auto& [value, known] : kStateNames) {
        if (known == name) return value;
    }
    return std::nullopt;
}

}  // namespace vx::store
