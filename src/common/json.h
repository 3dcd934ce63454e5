#pragma once

// JSON conventions: `ordered_json` for records whose members keep their declared order, plain
// `json` for snapshot values (keys sorted). Dumping never throws: ill-formed UTF-8 in a string is
// replaced with U+FFFD.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vx {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact output when indent < 0, else pretty output with that many spaces.
std::string dump(const json& value, int indent = -1);
std::string dump(const ordered_json& value, int indent = -1);

// Parses text; nothing when it is not valid JSON. Duplicate object keys keep the last value.
std::optional<json> parse_json(std::string_view text);
std::optional<ordered_json> parse_ordered_json(std::string_view text);

// Like parse_json but also refuses an object that names one key twice, at any depth.
std::optional<json> parse_json_strict(std::string_view text);

}  // namespace vx
