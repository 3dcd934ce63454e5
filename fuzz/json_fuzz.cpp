// The depth-limited JSON parser that every text from outside goes through: it never crashes, and
// whatever it accepts dumps to text that it accepts again as the same value.
#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto plain = vx::parse_json_limited(text);
    auto ordered = vx::parse_ordered_json_limited(text);
    auto strict = vx::parse_json_strict(text);
    if (plain.has_value() != ordered.has_value()) __builtin_trap();
    if (strict && !plain) __builtin_trap();
    if (plain) {
        auto again = vx::parse_json_limited(vx::dump(*plain));
        if (!again || *again != *plain) __builtin_trap();
    }
    if (ordered) {
        auto again = vx::parse_ordered_json_limited(vx::dump(*ordered));
        if (!again || *again != *ordered) __builtin_trap();
    }
    return 0;
}
