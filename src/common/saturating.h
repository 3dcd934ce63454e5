#pragma once

// Integer arithmetic that stops at the type's limits instead of wrapping.

#include <concepts>
#include <limits>
#include <type_traits>

namespace vx {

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

}  // namespace vx
