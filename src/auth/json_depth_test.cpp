#include "auth/token_endpoint_client.h"
#include "auth/pkce.h"
#include "auth/token_set.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

namespace vx::auth {
namespace {

// An object holding `members`, then "x" with arrays nested so that the whole text is `depth`
// levels deep (the object itself is the first level).
std::string nested(const std::string& members, std::size_t depth) {
    return "{" + members + R"(,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::string id_token_with(const std::string& payload) {
    auto b64 = [](const std::string& s) {
        return base64url_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return b64(R"({"alg":"none"})") + "." + b64(payload) + ".sig";
}

// Every reader of the sign-in server's JSON takes nesting up to the limit and refuses what is
// deeper as malformed, with its usual outcome for malformed input; 100,000 levels (200 KB) are
// refused without going through them.
TEST(JsonDepth, EveryDecoderRefusesNestingPastTheLimit) {
    ASSERT_EQ(vx::kJsonMaxDepth, 256u);
    struct Case {
        std::size_t depth;
        bool accepted;
    };
    const Case cases[] = {{2, true}, {256, true}, {257, false}, {100'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        const auto started = std::chrono::steady_clock::now();

        auto answer = parse_token_resp(nested(R"("access_token":"a")", c.depth));
        EXPECT_EQ(answer.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(answer.error(), "invalid JSON");
        }

        EXPECT_EQ(parse_token_set(nested(R"("access_token":"a","expires_in":1)", c.depth)).has_value(), c.accepted);
        EXPECT_EQ(decode_id_claims(id_token_with(nested(R"("sub":"u1")", c.depth))).has_value(), c.accepted);
        EXPECT_EQ(error_reason(nested(R"("error":"invalid_grant")", c.depth)),
                  c.accepted ? "invalid_grant" : "unknown_error");

        std::cout
            << "depth " << c.depth << ": "
            << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()
            << " us for the four decoders\n";
    }
    // Unclosed and mixed nesting, and a deep value after the object has ended.
    EXPECT_FALSE(vx::parse_json_limited(std::string(100'000, '[')));
    EXPECT_FALSE(vx::parse_json_limited(std::string(300, '[') + std::string(300, '{')));
    EXPECT_FALSE(vx::parse_json_limited("{} " + std::string(300, '[')));
    EXPECT_TRUE(vx::parse_json_limited(R"({"a":[{"b":[]}],"c":{}} )", 4));
    EXPECT_FALSE(vx::parse_json_limited(R"({"a":[{"b":[]}],"c":{}})", 3));
    // Depth is nesting, not the number of containers.
    std::string wide = "[";
    for (int i = 0; i < 10'000; ++i) wide += "[],";
    EXPECT_TRUE(vx::parse_json_limited(wide + "[]]", 2));
}

}  // namespace
}  // namespace vx::auth
