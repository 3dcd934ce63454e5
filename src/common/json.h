#pragma once

// JSON conventions: `ordered_json` for records whose members keep their declared order, plain
// `json` for snapshot values (keys sorted). Dumping never throws: ill-formed UTF-8 in a string is
// replaced with U+FFFD.

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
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
// For text the program writes itself; text from outside goes through parse_json_limited.
[[nodiscard]] std::optional<json> parse_json(std::string_view text);
[[nodiscard]] std::optional<ordered_json> parse_ordered_json(std::string_view text);

// Nesting far above anything a legitimate message holds and far below what the stack takes:
// copying or dumping a parsed value recurses once per level.
inline constexpr std::size_t kJsonMaxDepth = 256;

// What a parse of text from outside does with an object that names one key twice: keep the last
// value, refuse the text, or refuse it only when the key is one of the top-level object's.
enum class DuplicateKeys { LastWins, Refuse, RefuseAtTopLevel };

// Why parse_json_checked refused a text. The parse ends at once on a level past the limit and at
// the first syntax error; a key named twice is noted and the parse goes on, so a text that is also
// too deep or not JSON is refused for that.
struct JsonRefusal {
    enum class Reason { TooDeep = 1, NotJson, DuplicateKey };
    Reason reason;
    std::string duplicate_key;  // the first key named twice, for DuplicateKey
};

// Parses text from outside: nothing when it is not valid JSON or when arrays and objects nest
// deeper than max_depth (a top-level object is depth 1). The parse stops at the first level past
// the limit, so work and memory stay bounded by the limit rather than by the text.
[[nodiscard]] std::optional<json> parse_json_limited(std::string_view text, std::size_t max_depth = kJsonMaxDepth,
                                                     DuplicateKeys keys = DuplicateKeys::LastWins);
[[nodiscard]] std::optional<ordered_json> parse_ordered_json_limited(std::string_view text,
                                                                     std::size_t max_depth = kJsonMaxDepth,
                                                                     DuplicateKeys keys = DuplicateKeys::LastWins);

// parse_json_limited that says why a text is refused.
[[nodiscard]] Result<json, JsonRefusal> parse_json_checked(std::string_view text, std::size_t max_depth = kJsonMaxDepth,
                                                           DuplicateKeys keys = DuplicateKeys::LastWins);

// parse_json_limited with the default depth that also refuses an object naming one key twice,
// at any depth.
[[nodiscard]] std::optional<json> parse_json_strict(std::string_view text);

}  // namespace vx
