#pragma once

// Errors are values: every fallible operation returns Result<T, E>, where E is the module's own
// error type. Exceptions never cross a module boundary.

#include <tl/expected.hpp>

#include <utility>

namespace vx {

template <class T, class E>
using Result = tl::expected<T, E>;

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
