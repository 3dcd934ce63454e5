#include "auth/strict_json.h"

#include "auth/auth_settings.h"

#include <set>

namespace vx::auth::detail {
namespace {

// Counts open arrays and objects; refusing the first one past the limit ends the parse there.
class DepthCheck {
public:
    explicit DepthCheck(std::size_t max_depth) : m_max_depth(max_depth) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(vx::json::number_integer_t) { return true; }
    bool number_unsigned(vx::json::number_unsigned_t) { return true; }
    bool number_float(vx::json::number_float_t, const vx::json::string_t&) { return true; }
    bool string(vx::json::string_t&) { return true; }
    bool binary(vx::json::binary_t&) { return true; }
    bool key(vx::json::string_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool open() { return ++m_depth <= m_max_depth; }
    bool close() {
        --m_depth;
        return true;
    }

    std::size_t m_max_depth;
    std::size_t m_depth = 0;
};

}  // namespace

bool json_within_depth(std::string_view text, std::size_t max_depth) {
    DepthCheck check(max_depth);
    return vx::json::sax_parse(text.begin(), text.end(), &check);
}

Result<vx::json, std::string> parse_object(std::string_view text) {
    if (!json_within_depth(text, kJsonDepthLimit)) return fail(std::string("invalid JSON"));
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
