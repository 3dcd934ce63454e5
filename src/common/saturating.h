#pragma once

// Arithmetic and conversions that stop at the type's limits instead of wrapping (or, for a
// floating-point value out of range, being undefined).

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace vx {

// a + b, clamped to T's range: an overflowing sum gives the limit on b's side.
template <std::integral T>
constexpr T saturating_add(T a, T b) {
    T sum{};
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    if constexpr (std::is_signed_v<T>) {
        if (b < 0) return std::numeric_limits<T>::min();
    }
    return std::numeric_limits<T>::max();
}

// a * b, clamped to T's range: an overflowing product gives the limit on its sign's side.
template <std::integral T>
constexpr T saturating_mul(T a, T b) {
    T product{};
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    if constexpr (std::is_signed_v<T>) {
        if ((a < 0) != (b < 0)) return std::numeric_limits<T>::min();
    }
    return std::numeric_limits<T>::max();
}

// An integer as To, clamped to To's range.
template <std::integral To, std::integral From>
constexpr To saturating_cast(From value) {
    if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
}

// A floating-point value as To, the fraction cut off: NaN gives 0, a value beyond To's range the
// limit on its side.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) {
    if (__builtin_isnan(value)) return 0;
    // Both bounds are powers of two (or 0), so From holds them exactly.
    constexpr From lowest = static_cast<From>(std::numeric_limits<To>::min());
    constexpr From past_max = From{2} * static_cast<From>(To{1} << (std::numeric_limits<To>::digits - 1));
    if (value <= lowest) return std::numeric_limits<To>::min();
    if (value >= past_max) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
}

}  // namespace vx
