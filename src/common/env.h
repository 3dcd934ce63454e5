#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx {

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_var(const char* name);

// The value with Unicode white space trimmed from both ends when that leaves something, else the
// default. An unset variable, or one that is not valid UTF-8, counts as absent.
std::string env_or_default(const std::optional<std::string>& value, std::string_view fallback);

}  // namespace vx
