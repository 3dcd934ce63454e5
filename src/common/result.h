#pragma once

// Errors are values: every fallible operation returns Result<T, E>, where E is the module's own
// error type. Exceptions never cross a module boundary.

#include <tl/expected.hpp>

#include <utility>

namespace vx {

// A class of its own rather than an alias of tl::expected so that the type itself is [[nodiscard]]:
// a call that returns a Result cannot be dropped by accident, whether or not its declaration says
// so. It is a tl::expected in every other way (constructors, value(), error(), comparisons), and
// the monadic members of the base (map, map_error, ...) return a plain tl::expected that converts
// back implicitly. tl::expected's and_then/or_else reject a callable returning a Result (their
// check wants exactly tl::expected); nothing here uses them.
template <class T, class E>
class [[nodiscard]] Result : public tl::expected<T, E> {
public:
    using tl::expected<T, E>::expected;

    constexpr Result() = default;
    // Implicit: takes back what map_error() and the other members of the base return.
    constexpr Result(tl::expected<T, E> other) : tl::expected<T, E>(std::move(other)) {}
};

// Two Results compare as their tl::expected bases do. Without these, the base's operators that
// compare an expected with a plain value take the second Result for the value, and `a == b` is
// ambiguous. (Templates, so that a value or an unexpected is never converted to match them.)
template <class T, class E>
constexpr bool operator==(const Result<T, E>& lhs, const Result<T, E>& rhs) {
    return static_cast<const tl::expected<T, E>&>(lhs) == static_cast<const tl::expected<T, E>&>(rhs);
}
template <class T, class E>
constexpr bool operator!=(const Result<T, E>& lhs, const Result<T, E>& rhs) {
    return !(lhs == rhs);
}

template <class E>
using Unexpected = tl::unexpected<E>;

template <class E>
[[nodiscard]] auto fail(E&& error) {
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace vx

// Evaluates a Result; on error returns it from the enclosing function, else yields the value.
// The enclosing function's error type must be constructible from the expression's.
#define VX_TRY(expr)                                                                     \
    ({                                                                                   \
        auto vx_try_result_ = (expr);                                                    \
        if (!vx_try_result_) return ::tl::unexpected(std::move(vx_try_result_).error()); \
        std::move(vx_try_result_).value();                                               \
    })

// The same for Result<void, E>.
#define VX_TRY_VOID(expr)                                                                \
    do {                                                                                 \
        auto vx_try_result_ = (expr);                                                    \
        if (!vx_try_result_) return ::tl::unexpected(std::move(vx_try_result_).error()); \
    } while (0)
