#pragma once

// AT-SPI roles under the control-type names UI Automation reports (in English), so snapshots and
// their role filter read the same on every platform.

#include <string>
#include <string_view>

namespace vx::capture {

// `atspi_role` is AT-SPI's role name ("push button", "text", "page tab", ...). A "text" role names
// both editable fields and static text, told apart by `editable`. A role without a counterpart
// keeps its AT-SPI name; an empty one stays empty.
std::string uia_role_from_atspi(std::string_view atspi_role, bool editable);

}  // namespace vx::capture
