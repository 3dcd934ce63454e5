#include "common/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vx {
namespace {

TEST(Saturating, ProductsStopAtTheLimitOnTheirSide) {
    using I64 = std::numeric_limits<std::int64_t>;
    using U32 = std::numeric_limits<std::uint32_t>;
    struct Case {
        const char* label;
        std::int64_t a;
        std::int64_t b;
        std::int64_t product;
    };
    const Case cases[] = {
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
        EXPECT_EQ(saturating_mul(c.a, c.b), c.product);
    }
    EXPECT_EQ(saturating_mul<std::uint32_t>(65'536, 65'535), 65'536u * 65'535u);
    EXPECT_EQ(saturating_mul<std::uint32_t>(65'536, 65'536), U32::max());
    EXPECT_EQ(saturating_mul<std::uint32_t>(U32::max(), 2), U32::max());
}

}  // namespace
}  // namespace vx
