#include "common/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vx {
namespace {

// One row of a table of int64 sums or products.
struct SaturatingInt64Case {
    const char* label;
    std::int64_t a;
    std::int64_t b;
    std::int64_t result;
};

TEST(Saturating, SumsStopAtTheLimitOnTheirSide) {
    using I64 = std::numeric_limits<std::int64_t>;
    using U64 = std::numeric_limits<std::uint64_t>;
    const SaturatingInt64Case cases[] = {
        {"in range", 2, 3, 5},
        {"just fits", I64::max() - 1, 1, I64::max()},
        {"past the top", I64::max(), 1, I64::max()},
        {"past the bottom", I64::min(), -1, I64::min()},
        {"both limits", I64::max(), I64::min(), -1},
        {"far past the top", I64::max() / 2 + 1, I64::max() / 2 + 1, I64::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(saturating_add(c.a, c.b), c.result);
    }
    EXPECT_EQ(saturating_add<std::uint64_t>(U64::max() - 2, 2), U64::max());
    EXPECT_EQ(saturating_add<std::uint64_t>(U64::max() - 2, 3), U64::max());
    EXPECT_EQ(saturating_add<std::uint64_t>(U64::max(), U64::max()), U64::max());
    EXPECT_EQ(saturating_add<std::uint64_t>(40, 2), 42u);
}

TEST(Saturating, IntegerCastsStopAtTheTargetsLimits) {
    using I64 = std::numeric_limits<std::int64_t>;
    using U64 = std::numeric_limits<std::uint64_t>;
    EXPECT_EQ(saturating_cast<std::int64_t>(std::uint64_t{0}), 0);
    EXPECT_EQ(saturating_cast<std::int64_t>(std::uint64_t{1'000}), 1'000);
    EXPECT_EQ(saturating_cast<std::int64_t>(static_cast<std::uint64_t>(I64::max())), I64::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(static_cast<std::uint64_t>(I64::max()) + 1), I64::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(U64::max()), I64::max());
    EXPECT_EQ(saturating_cast<std::uint32_t>(std::int64_t{-1}), 0u);
    EXPECT_EQ(saturating_cast<std::uint32_t>(I64::min()), 0u);
    EXPECT_EQ(saturating_cast<std::uint32_t>(std::int64_t{1} << 32), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(saturating_cast<std::int8_t>(-200), -128);
    EXPECT_EQ(saturating_cast<std::int8_t>(-100), -100);
}

TEST(Saturating, FloatCastsCutTheFractionAndStopAtTheLimits) {
    using U32 = std::numeric_limits<std::uint32_t>;
    struct Case {
        const char* label;
        float value;
        std::uint32_t as_u32;
    };
    const Case cases[] = {
        {"NaN", std::nanf(""), 0},
        {"negative", -5.5f, 0},
        {"small negative", -0.5f, 0},
        {"negative infinity", -std::numeric_limits<float>::infinity(), 0},
        {"zero", 0.0f, 0},
        {"fraction", 0.75f, 0},
        {"whole and fraction", 1919.9f, 1919},
        {"largest float below 2^32", 4294967040.0f, 4294967040u},
        {"2^32", 4294967296.0f, U32::max()},
        {"infinity", std::numeric_limits<float>::infinity(), U32::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(saturating_cast<std::uint32_t>(c.value), c.as_u32);
    }
    using I32 = std::numeric_limits<std::int32_t>;
    EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.0), I32::min());
    EXPECT_EQ(saturating_cast<std::int32_t>(-2147483649.5), I32::min());
    EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.5), I32::min());
    EXPECT_EQ(saturating_cast<std::int32_t>(-7.9), -7);
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.0), I32::max());
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0), I32::max());
}

TEST(Saturating, ProductsStopAtTheLimitOnTheirSide) {
    using I64 = std::numeric_limits<std::int64_t>;
    using U32 = std::numeric_limits<std::uint32_t>;
    const SaturatingInt64Case cases[] = {
        {"in range", 1'000, 1LL << 30, 1'000LL << 30},
        {"zero", I64::max(), 0, 0},
        {"just fits", I64::max(), 1, I64::max()},
        {"too large", 1LL << 32, 1LL << 32, I64::max()},
        {"two negatives", I64::min(), -1, I64::max()},
        {"negative times positive", I64::min() / 2, 3, I64::min()},
        {"positive times negative", 3, I64::min() / 2, I64::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(saturating_mul(c.a, c.b), c.result);
    }
    EXPECT_EQ(saturating_mul<std::uint32_t>(65'536, 65'535), 65'536u * 65'535u);
    EXPECT_EQ(saturating_mul<std::uint32_t>(65'536, 65'536), U32::max());
    EXPECT_EQ(saturating_mul<std::uint32_t>(U32::max(), 2), U32::max());
}

}  // namespace
}  // namespace vx
