#include "auth/strict_json.h"

#include <set>

namespace vx::auth::detail {

Result<vx::json, std::string> parse_object(std::string_view text) {
    std::set<std::string> top_level_keys;
    std::optional<std::string> duplicate;
    auto callback = [&](int depth, vx::json::parse_event_t event, vx::json& parsed) {
        if (event == vx::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            if (!top_level_keys.insert(parsed.get<std::string>()).second && !duplicate)
                duplicate = parsed.get<std::string>();
        }
        return true;
    };
    vx::json value = vx::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail(std::string("invalid JSON"));
    if (duplicate) return fail("duplicate field `" + *duplicate + "`");
    if (!value.is_object()) return fail(std::string("expected a JSON object"));
    return value;
}

Result<std::optional<std::string>, std::string> optional_string(const vx::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail("invalid type for `" + std::string(name) + "`, expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::uint64_t>, std::string> optional_u64(const vx::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
    // Non-negative integers that fit 64 bits parse as unsigned; negative ones, fractions,
    // exponents and larger values do not.
    if (!it->is_number_unsigned())
        return fail("invalid type for `" + std::string(name) + "`, expected a non-negative integer");
    return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

Result<std::string, std::string> required_string(const vx::json& object, const char* name) {
    auto value = VX_TRY(optional_string(object, name));
    if (!value) return fail("missing field `" + std::string(name) + "`");
    return *value;
}

}  // namespace vx::auth::detail
