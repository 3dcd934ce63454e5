#pragma once

// Reading of the sign-in server's JSON records: one object, only white space after it, nesting
// no deeper than kJsonMaxDepth, a top-level member named twice refused, integers kept apart from
// numbers with a fraction or exponent.

#include "common/json.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::auth::detail {

// The top-level object, or a short reason ("invalid JSON", "duplicate field `x`", ...) that never
// quotes the text itself.
Result<vx::json, std::string> parse_object(std::string_view text);

// Member readers over a parsed object. Absent and null both give nothing; a value of another
// JSON type is an error naming the field.
Result<std::optional<std::string>, std::string> optional_string(const vx::json& object, const char* name);
Result<std::optional<std::uint64_t>, std::string> optional_u64(const vx::json& object, const char* name);
Result<std::string, std::string> required_string(const vx::json& object, const char* name);

}  // namespace vx::auth::detail
