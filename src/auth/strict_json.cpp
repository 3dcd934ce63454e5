#include "auth/strict_json.h"

#include "common/json_fields.h"

namespace vx::auth::detail {
namespace {

std::string field_text(const vx::FieldError& error) {
    if (error.problem == vx::FieldError::Problem::Missing) return "missing field `" + error.field + "`";
    return "invalid type for `" + error.field + "`, expected " + error.expected;
}

}  // namespace

Result<vx::json, std::string> parse_object(std::string_view text) {
    auto value = vx::parse_json_checked(text, vx::kJsonMaxDepth, vx::DuplicateKeys::RefuseAtTopLevel);
    if (!value) {
        if (value.error().reason == vx::JsonRefusal::Reason::DuplicateKey)
            return fail("duplicate field `" + value.error().duplicate_key + "`");
        return fail(std::string("invalid JSON"));
    }
    if (!value->is_object()) return fail(std::string("expected a JSON object"));
    return std::move(*value);
}

Result<std::optional<std::string>, std::string> optional_string(const vx::json& object, const char* name) {
    return vx::optional_string_field(object, name).map_error(field_text);
}

Result<std::optional<std::uint64_t>, std::string> optional_u64(const vx::json& object, const char* name) {
    return vx::optional_unsigned_field(object, name).map_error(field_text);
}

Result<std::string, std::string> required_string(const vx::json& object, const char* name) {
    // A null member counts as left out, as the sign-in server's records mean it.
    auto value = VX_TRY(optional_string(object, name));
    if (!value) return fail("missing field `" + std::string(name) + "`");
    return *value;
}

}  // namespace vx::auth::detail
