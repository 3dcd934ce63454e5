#pragma once

// Errors are values: every fallible operation returns Result<T, E>, where E is the module's own
// error type. Exceptions never cross a module boundary.

#include <tl/expected.hpp>

#include <functional>
#include <type_traits>
#include <utility>

namespace vx {

template <class T, class E>
class Result;

namespace detail {

// The Result that stands for what a member of tl::expected returns.
template <class Expected>
struct ResultFor;
template <class U, class G>
struct ResultFor<tl::expected<U, G>> {
    using type = Result<U, G>;
};

template <class Expected>
constexpr typename ResultFor<std::decay_t<Expected>>::type as_result(Expected&& expected) {
    return typename ResultFor<std::decay_t<Expected>>::type(std::forward<Expected>(expected));
}

// A callable's Result as the plain tl::expected that tl::expected's and_then/or_else insist on
// (an or_else callable that answers nothing stays as it is).
template <class F>
constexpr auto returning_expected(F&& f) {
    return [&f](auto&&... args) -> decltype(auto) {
        using Answer = std::invoke_result_t<F, decltype(args)...>;
        if constexpr (std::is_void_v<Answer>) {
            std::invoke(std::forward<F>(f), std::forward<decltype(args)>(args)...);
        } else {
            return tl::expected<typename Answer::value_type, typename Answer::error_type>(
                std::invoke(std::forward<F>(f), std::forward<decltype(args)>(args)...));
        }
    };
}

}  // namespace detail

// A class of its own rather than an alias of tl::expected so that the type itself is [[nodiscard]]:
// a call that returns a Result cannot be dropped by accident, whether or not its declaration says
// so. It is a tl::expected in every other way (constructors, value(), error(), comparisons). Its
// monadic members (map, transform, map_error, and_then, or_else) answer a Result too, so a chain's
// end cannot be dropped either; and_then and or_else take a callable that answers a Result or a
// plain tl::expected.
template <class T, class E>
class [[nodiscard]] Result : public tl::expected<T, E> {
    using Base = tl::expected<T, E>;

public:
    using Base::expected;

    constexpr Result() = default;
    // Implicit: takes back a plain tl::expected.
    constexpr Result(Base other) : Base(std::move(other)) {}

    template <class F>
    constexpr auto map(F&& f) & {
        return detail::as_result(base().map(std::forward<F>(f)));
    }
    template <class F>
    constexpr auto map(F&& f) const& {
        return detail::as_result(base().map(std::forward<F>(f)));
    }
    template <class F>
    constexpr auto map(F&& f) && {
        return detail::as_result(std::move(base()).map(std::forward<F>(f)));
    }

    template <class F>
    constexpr auto transform(F&& f) & {
        return detail::as_result(base().transform(std::forward<F>(f)));
    }
    template <class F>
    constexpr auto transform(F&& f) const& {
        return detail::as_result(base().transform(std::forward<F>(f)));
    }
    template <class F>
    constexpr auto transform(F&& f) && {
        return detail::as_result(std::move(base()).transform(std::forward<F>(f)));
    }

    template <class F>
    constexpr auto map_error(F&& f) & {
        return detail::as_result(base().map_error(std::forward<F>(f)));
    }
    template <class F>
    constexpr auto map_error(F&& f) const& {
        return detail::as_result(base().map_error(std::forward<F>(f)));
    }
    template <class F>
    constexpr auto map_error(F&& f) && {
        return detail::as_result(std::move(base()).map_error(std::forward<F>(f)));
    }

    template <class F>
    constexpr auto and_then(F&& f) & {
        return detail::as_result(base().and_then(detail::returning_expected(std::forward<F>(f))));
    }
    template <class F>
    constexpr auto and_then(F&& f) const& {
        return detail::as_result(base().and_then(detail::returning_expected(std::forward<F>(f))));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        return detail::as_result(std::move(base()).and_then(detail::returning_expected(std::forward<F>(f))));
    }

    template <class F>
    constexpr auto or_else(F&& f) & {
        return detail::as_result(base().or_else(detail::returning_expected(std::forward<F>(f))));
    }
    template <class F>
    constexpr auto or_else(F&& f) const& {
        return detail::as_result(base().or_else(detail::returning_expected(std::forward<F>(f))));
    }
    template <class F>
    constexpr auto or_else(F&& f) && {
        return detail::as_result(std::move(base()).or_else(detail::returning_expected(std::forward<F>(f))));
    }

private:
    constexpr Base& base() & { return *this; }
    constexpr const Base& base() const& { return *this; }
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
