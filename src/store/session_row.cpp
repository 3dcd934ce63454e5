#include "store/session_row.h"

#include "common/text_table.h"

namespace vx::store {

namespace {

constexpr TextTable<Os, 3> kOsTexts = {{
    {Os::MacOs, "macos"},
    {Os::Windows, "windows"},
    {Os::Linux, "linux"},
}};

constexpr TextTable<SessionState, 6> kStateNames = {{
    {SessionState::Idle, "Idle"},
    {SessionState::Recording, "Recording"},
    {SessionState::Stopped, "Stopped"},
    {SessionState::Reviewing, "Reviewing"},
    {SessionState::Submitted, "Submitted"},
    {SessionState::Discarded, "Discarded"},
}};

}  // namespace

std::string_view os_text(Os os) { return text_of(kOsTexts, os).value_or("windows"); }

std::optional<Os> parse_os(std::string_view text) { return value_of(kOsTexts, text); }

std::string_view session_state_name(SessionState state) { return text_of(kStateNames, state).value_or("Idle"); }

std::optional<SessionState> parse_session_state(std::string_view name) { return value_of(kStateNames, name); }

}  // namespace vx::store
