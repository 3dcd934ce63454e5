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

inline FieldError missing_field(const char* name) {
    return FieldError{FieldError::Problem::Missing, name, {}};
}

inline FieldError wrong_type(const char* name, const char* expected) {
    return FieldError{FieldError::Problem::WrongType, name, expected};
}

}  // namespace detail

// A string member; absent is Missing, any other type (null too) is WrongType.
template <class Json>
[[nodiscard]] Result<std::string, FieldError> string_field(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return fail(detail::missing_field(name));
    if (!it->is_string()) return fail(detail::wrong_type(name, "a string"));
    return it->template get<std::string>();
}

// A string member that may be left out: absent and null both give nothing.
template <class Json>
[[nodiscard]] Result<std::optional<std::string>, FieldError> optional_string_field(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(detail::wrong_type(name, "a string"));
    return std::optional<std::string>(it->template get<std::string>());
}

// A non-negative integer member no greater than `max`. Integers that fit 64 bits parse as
// unsigned; negative ones, fractions, exponents and larger values do not.
template <class Json>
[[nodiscard]] Result<std::uint64_t, FieldError> unsigned_field(const Json& object, const char* name,
                                                 std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    auto it = object.find(name);
    if (it == object.end()) return fail(detail::missing_field(name));
    if (!it->is_number_unsigned() || it->template get<std::uint64_t>() > max)
        return fail(detail::wrong_type(name, "a non-negative integer"));
    return it->template get<std::uint64_t>();
}

// A non-negative integer member that may be left out: absent and null both give nothing.
template <class Json>
[[nodiscard]] Result<std::optional<std::uint64_t>, FieldError> optional_unsigned_field(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
    if (!it->is_number_unsigned()) return fail(detail::wrong_type(name, "a non-negative integer"));
    return std::optional<std::uint64_t>(it->template get<std::uint64_t>());
}

// Any number member (integer or not), as a double.
template <class Json>
[[nodiscard]] Result<double, FieldError> number_field(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return fail(detail::missing_field(name));
    if (!it->is_number()) return fail(detail::wrong_type(name, "a number"));
    return it->template get<double>();
}

// An array or object member, by reference into `object`.
template <class Json>
[[nodiscard]] Result<const Json*, FieldError> array_field(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return fail(detail::missing_field(name));
    if (!it->is_array()) return fail(detail::wrong_type(name, "an array"));
    return &*it;
}

template <class Json>
[[nodiscard]] Result<const Json*, FieldError> object_field(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return fail(detail::missing_field(name));
    if (!it->is_object()) return fail(detail::wrong_type(name, "an object"));
    return &*it;
}

}  // namespace vx
