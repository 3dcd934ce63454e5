#include "common/result.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vx {
namespace {

struct NarrowError {
    int code = 0;
};

struct WideError {
    WideError(NarrowError narrow) : text("code " + std::to_string(narrow.code)) {}  // NOLINT: converts on purpose
    std::string text;
};

Result<int, NarrowError> parse_digit(char c) {
    if (c < '0' || c > '9') return fail(NarrowError{c});
    return c - '0';
}

Result<void, NarrowError> check_digit(char c) {
    if (c < '0' || c > '9') return fail(NarrowError{c});
    return {};
}

Result<int, WideError> sum_digits(const std::string& text) {
    int sum = 0;
    for (char c : text) {
        VX_TRY_VOID(check_digit(c));
        sum += VX_TRY(parse_digit(c));
    }
    return sum;
}

Result<std::string, WideError> described(char c) {
    return parse_digit(c).map([](int d) { return std::to_string(d); }).map_error([](NarrowError e) {
        return WideError(e);
    });
}

TEST(Result, ReturnsValuesFailuresAndEmptySuccess) {
    EXPECT_EQ(parse_digit('7'), 7);
    ASSERT_FALSE(parse_digit('x'));
    EXPECT_EQ(parse_digit('x').error().code, 'x');
    EXPECT_TRUE(check_digit('1'));
    EXPECT_FALSE(check_digit('-'));

    const Result<int, NarrowError> defaulted;
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(*defaulted, 0);
}

TEST(Result, TryPropagatesIntoAWiderErrorType) {
    EXPECT_EQ(sum_digits("123"), 6);
    const auto failed = sum_digits("12a");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "code 97");

    // A Result converts to one with a wider error, as tl::expected does.
    const Result<int, WideError> widened = parse_digit('z');
    ASSERT_FALSE(widened);
    EXPECT_EQ(widened.error().text, "code 122");
}

TEST(Result, MapAndMapErrorComeBackAsAResult) {
    EXPECT_EQ(described('4'), std::string("4"));
    ASSERT_FALSE(described('q'));
    EXPECT_EQ(described('q').error().text, "code 113");
}

TEST(Result, EveryMonadicMemberAnswersAResult) {
    Result<int, NarrowError> seven = 7;
    const Result<int, NarrowError> eight = 8;
    const auto to_text = [](int d) { return std::to_string(d); };
    const auto widen = [](NarrowError e) { return WideError(e); };
    const auto halve = [](int d) -> Result<int, NarrowError> {
        if (d % 2 != 0) return fail(NarrowError{d});
        return d / 2;
    };
    const auto halve_plainly = [](int d) -> tl::expected<int, NarrowError> {
        if (d % 2 != 0) return tl::make_unexpected(NarrowError{d});
        return d / 2;
    };
    const auto recover = [](NarrowError e) -> Result<int, NarrowError> { return -e.code; };

    // On an lvalue, a const lvalue and an rvalue alike.
    static_assert(std::is_same_v<decltype(seven.map(to_text)), Result<std::string, NarrowError>>);
    static_assert(std::is_same_v<decltype(eight.map(to_text)), Result<std::string, NarrowError>>);
    static_assert(std::is_same_v<decltype(parse_digit('1').map(to_text)), Result<std::string, NarrowError>>);
    static_assert(std::is_same_v<decltype(seven.transform(to_text)), Result<std::string, NarrowError>>);
    static_assert(std::is_same_v<decltype(seven.map([](int) {})), Result<void, NarrowError>>);
    static_assert(std::is_same_v<decltype(eight.map_error(widen)), Result<int, WideError>>);
    static_assert(std::is_same_v<decltype(parse_digit('1').map_error(widen)), Result<int, WideError>>);
    static_assert(std::is_same_v<decltype(seven.and_then(halve)), Result<int, NarrowError>>);
    static_assert(std::is_same_v<decltype(eight.and_then(halve_plainly)), Result<int, NarrowError>>);
    static_assert(std::is_same_v<decltype(parse_digit('1').or_else(recover)), Result<int, NarrowError>>);
    static_assert(std::is_same_v<decltype(check_digit('1').map([] { return 1; })), Result<int, NarrowError>>);
    static_assert(
        std::is_same_v<decltype(check_digit('1').and_then([] { return parse_digit('2'); })), Result<int, NarrowError>>);

    EXPECT_EQ(seven.map(to_text), std::string("7"));
    EXPECT_EQ(eight.and_then(halve), 4);
    EXPECT_EQ(eight.and_then(halve_plainly), 4);
    EXPECT_EQ(seven.and_then(halve).error().code, 7);
    EXPECT_EQ(seven.and_then(halve).or_else(recover), -7);
    EXPECT_EQ(eight.or_else(recover), 8);
    EXPECT_EQ(parse_digit('x').and_then(halve).error().code, 'x');
    EXPECT_EQ(check_digit('3').and_then([] { return parse_digit('3'); }), 3);
    EXPECT_EQ(check_digit('y').and_then([] { return parse_digit('3'); }).error().code, 'y');

    // An or_else callable that answers nothing sees the error and keeps it.
    int seen = 0;
    const auto kept = parse_digit('!').or_else([&seen](const NarrowError& e) { seen = e.code; });
    static_assert(std::is_same_v<decltype(kept), const Result<int, NarrowError>>);
    EXPECT_EQ(seen, '!');
    EXPECT_EQ(kept.error().code, '!');
}

TEST(Result, ComparesWithValuesAndOtherResults) {
    const Result<int, int> three = 3;
    const Result<int, int> also_three = 3;
    const Result<int, int> failed = fail(3);
    EXPECT_TRUE(three == 3);
    EXPECT_TRUE(three != 4);
    EXPECT_TRUE(three == also_three);
    EXPECT_FALSE(three == failed);
    EXPECT_TRUE(failed == fail(3));
}

TEST(Result, LivesInContainersOptionalsAndLambdas) {
    std::vector<Result<int, NarrowError>> results;
    for (char c : std::string("1x2")) results.push_back(parse_digit(c));
    ASSERT_EQ(results.size(), 3U);
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);

    std::optional<Result<void, NarrowError>> maybe;
    maybe.emplace(check_digit('5'));
    EXPECT_TRUE(*maybe);

    const std::function<Result<int, NarrowError>(char)> parse = [](char c) { return parse_digit(c); };
    EXPECT_EQ(parse('9'), 9);
    auto deduced = [](bool ok) -> Result<void, NarrowError> {
        if (!ok) return fail(NarrowError{1});
        return {};
    };
    EXPECT_FALSE(deduced(false));
    static_assert(std::is_base_of_v<tl::expected<int, NarrowError>, Result<int, NarrowError>>);
}

}  // namespace
}  // namespace vx
