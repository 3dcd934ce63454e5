#pragma once

// Readers of one member of a parsed JSON object from outside. Each checks the member's presence
// and type before reading it (get<T>() on unchecked input throws) and says what was wrong in a
// FieldError, which the caller words in its own messages. A value that is not an object has no
// members. The readers take `json` and `ordered_json` alike.

#include "common/json.h"
#include "common/result.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vx {

struct FieldError {
    enum class Problem { Missing = 1, WrongType };
    Problem problem;
    std::string field;
    // What the member should have been, in the words of an error text: "a string", "an array".
    std::string expected;
};

namespace detail {

// The member named `name` when `is_type` holds for it; absent is Missing, anything else WrongType.
template <class Json, class IsType>
Result<const Json*, FieldError> typed_member(const Json& object, const char* name, IsType is_type,
                                             const char* expected) {
    auto it = object.find(name);
    if (it == object.end()) return fail(FieldError{FieldError::Problem::Missing, name, {}});
    if (!is_type(*it)) return fail(FieldError{FieldError::Problem::WrongType, name, expected});
    return &*it;
}

// The same for a member that may be left out: absent and null both give a null pointer.
template <class Json, class IsType>
Result<const Json*, FieldError> optional_typed_member(const Json& object, const char* name, IsType is_type,
                                                      const char* expected) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return static_cast<const Json*>(nullptr);
    if (!is_type(*it)) return fail(FieldError{FieldError::Problem::WrongType, name, expected});
    return &*it;
}

inline constexpr auto is_string = [](const auto& value) { return value.is_string(); };
inline constexpr auto is_unsigned = [](const auto& value) { return value.is_number_unsigned(); };

}  // namespace detail

// A string member; absent is Missing, any other type (null too) is WrongType.
template <class Json>
[[nodiscard]] Result<std::string, FieldError> string_field(const Json& object, const char* name) {
    const Json* value = VX_TRY(detail::typed_member(object, name, detail::is_string, "a string"));
    return value->template get<std::string>();
}

// A string member that may be left out: absent and null both give nothing.
template <class Json>
[[nodiscard]] Result<std::optional<std::string>, FieldError> optional_string_field(const Json& object,
                                                                                   const char* name) {
    const Json* value = VX_TRY(detail::optional_typed_member(object, name, detail::is_string, "a string"));
    if (value == nullptr) return std::optional<std::string>();
    return std::optional<std::string>(value->template get<std::string>());
}

// A non-negative integer member no greater than `max`. Integers that fit 64 bits parse as
// unsigned; negative ones, fractions, exponents and larger values do not.
template <class Json>
[[nodiscard]] Result<std::uint64_t, FieldError> unsigned_field(
    const Json& object, const char* name, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    auto within = [max](const Json& value) {
        return value.is_number_unsigned() && value.template get<std::uint64_t>() <= max;
    };
    const Json* value = VX_TRY(detail::typed_member(object, name, within, "a non-negative integer"));
    return value->template get<std::uint64_t>();
}

// A non-negative integer member that may be left out: absent and null both give nothing.
template <class Json>
[[nodiscard]] Result<std::optional<std::uint64_t>, FieldError> optional_unsigned_field(const Json& object,
                                                                                       const char* name) {
    const Json* value = VX_TRY(
        detail::optional_typed_member(object, name, detail::is_unsigned, "a non-negative integer"));
    if (value == nullptr) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(value->template get<std::uint64_t>());
}

// Any number member (integer or not), as a double.
template <class Json>
[[nodiscard]] Result<double, FieldError> number_field(const Json& object, const char* name) {
    const Json* value = VX_TRY(detail::typed_member(
        object, name, [](const Json& v) { return v.is_number(); }, "a number"));
    return value->template get<double>();
}

// An array or object member, by reference into `object`.
template <class Json>
[[nodiscard]] Result<const Json*, FieldError> array_field(const Json& object, const char* name) {
    return detail::typed_member(
        object, name, [](const Json& v) { return v.is_array(); }, "an array");
}

template <class Json>
[[nodiscard]] Result<const Json*, FieldError> object_field(const Json& object, const char* name) {
    return detail::typed_member(
        object, name, [](const Json& v) { return v.is_object(); }, "an object");
}

}  // namespace vx
