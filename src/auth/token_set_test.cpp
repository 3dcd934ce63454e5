#include "auth/token_set.h"

#include <gtest/gtest.h>

#include <limits>

namespace vx::auth {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(TokenSetJson, WritesCompactInDeclaredOrder) {
    EXPECT_EQ(to_json_text(TokenSet{"a", "r", 3600, 1700000000}),
              R"({"access_token":"a","refresh_token":"r","expires_in":3600,"obtained_at_unix":1700000000})");
    EXPECT_EQ(to_json_text(TokenSet{"a", std::nullopt, 0, 0}),
              R"({"access_token":"a","expires_in":0,"obtained_at_unix":0})");
    // Whose tokens they are comes last, so what earlier versions wrote is a prefix of it.
    EXPECT_EQ(to_json_text(TokenSet{"a", "r", 60, 5, "user-123"}),
              R"({"access_token":"a","refresh_token":"r","expires_in":60,"obtained_at_unix":5,"sub":"user-123"})");
    // Non-ASCII stays raw UTF-8; only what JSON requires is escaped.
    EXPECT_EQ(to_json_text(TokenSet{"\xC3\xA9\"\\/\n", std::nullopt, kMax, 1}),
              "{\"access_token\":\"\xC3\xA9\\\"\\\\/\\n\",\"expires_in\":18446744073709551615,\"obtained_at_unix\":1}");
}

TEST(TokenSetJson, ReadsTheStoredForm) {
    struct Case {
        const char* text;
        std::optional<TokenSet> expected;
    };
    const Case cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":60,"obtained_at_unix":5})", TokenSet{"a", "r", 60, 5}},
        {R"({"obtained_at_unix":5,"expires_in":60,"refresh_token":"r","access_token":"a"})", TokenSet{"a", "r", 60, 5}},
        {R"({"access_token":"a","expires_in":60})", TokenSet{"a", std::nullopt, 60, 0}},
        {R"({"access_token":"a","refresh_token":null,"expires_in":60})", TokenSet{"a", std::nullopt, 60, 0}},
        {R"({"access_token":"a","expires_in":60,"extra":{"x":1,"x":2},"more":[1]})",
         TokenSet{"a", std::nullopt, 60, 0}},
        {" {\"access_token\":\"a\",\"expires_in\":18446744073709551615} \t\r\n", TokenSet{"a", std::nullopt, kMax, 0}},
        {R"({"access_token":"a","expires_in":60,"obtained_at_unix":5,"sub":"user-1"})",
         TokenSet{"a", std::nullopt, 60, 5, "user-1"}},
        {R"({"sub":"","access_token":"a","expires_in":60})", TokenSet{"a", std::nullopt, 60, 0, ""}},
        // Sets stored before the subject was kept read as belonging to nobody known.
        {R"({"access_token":"a","expires_in":60,"sub":null})", TokenSet{"a", std::nullopt, 60, 0}},
        {R"({"access_token":"a","expires_in":60,"sub":7})", std::nullopt},
        {R"({"access_token":"a","expires_in":60,"sub":"x","sub":"y"})", std::nullopt},
        {R"({"access_token":"a"})", std::nullopt},
        {R"({"access_token":"a","expires_in":null})", std::nullopt},
        {R"({"access_token":"a","expires_in":-1})", std::nullopt},
        {R"({"access_token":"a","expires_in":3600.0})", std::nullopt},
        {R"({"access_token":"a","expires_in":1e3})", std::nullopt},
        {R"({"access_token":"a","expires_in":18446744073709551616})", std::nullopt},
        {R"({"access_token":"a","expires_in":"60"})", std::nullopt},
        {R"({"access_token":"a","expires_in":60,"obtained_at_unix":null})", std::nullopt},
        {R"({"access_token":"a","expires_in":60,"expires_in":61})", std::nullopt},
        {R"({"access_token":"a","access_token":"b","expires_in":60})", std::nullopt},
        {R"({"access_token":"a","expires_in":60}x)", std::nullopt},
        {R"({"access_token":"a","expires_in":60}{})", std::nullopt},
        {R"({"access_token":7,"expires_in":60})", std::nullopt},
        {R"({"access_token":"a","refresh_token":5,"expires_in":60})", std::nullopt},
        {R"(["access_token"])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_token_set(c.text), c.expected);
    }
}

TEST(TokenSetJson, NullRefreshTokenIsWrittenBackWithoutTheMember) {
    auto set = parse_token_set(R"({"access_token":"a","refresh_token":null,"expires_in":1,"obtained_at_unix":2})");
    ASSERT_TRUE(set);
    EXPECT_EQ(to_json_text(*set), R"({"access_token":"a","expires_in":1,"obtained_at_unix":2})");
    EXPECT_EQ(parse_token_set(to_json_text(TokenSet{"x", "y", 3, 4})), (TokenSet{"x", "y", 3, 4}));
    EXPECT_EQ(parse_token_set(to_json_text(TokenSet{"x", "y", 3, 4, "s"})), (TokenSet{"x", "y", 3, 4, "s"}));
}

TEST(TokenRespJson, Table) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<std::string> refresh;
        std::optional<std::uint64_t> expires;
        std::optional<std::string> id_token;
    };
    const Case cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"id_token":"i","token_type":"Bearer","scope":""})",
         true, "r", 3600, "i"},
        {R"({"access_token":"a","expires_in":null,"refresh_token":null,"id_token":null})", true, {}, {}, {}},
        {R"({"access_token":"a","nested":{"k":[1,2,{"z":null}]}})", true, {}, {}, {}},
        {R"({"refresh_token":"r"})", false, {}, {}, {}},
        {R"({"access_token":"a","expires_in":"3600"})", false, {}, {}, {}},
        {R"({"access_token":"a","expires_in":3600.5})", false, {}, {}, {}},
        {R"({"access_token":"a","id_token":1})", false, {}, {}, {}},
        {R"({"access_token":"a","access_token":"a"})", false, {}, {}, {}},
        {"<html>oops</html>", false, {}, {}, {}},
        {"", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = parse_token_resp(c.text);
        ASSERT_EQ(answer.has_value(), c.ok) << (answer ? "" : answer.error());
        if (!c.ok) continue;
        EXPECT_EQ(answer->access_token, "a");
        EXPECT_EQ(answer->refresh_token, c.refresh);
        EXPECT_EQ(answer->expires_in, c.expires);
        EXPECT_EQ(answer->id_token, c.id_token);
    }
    // The reasons never quote the answer, which may hold a token.
    auto bad = parse_token_resp(R"({"access_token":"secret-value","expires_in":"x"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().find("secret-value"), std::string::npos);
    EXPECT_EQ(bad.error(), "invalid type for `expires_in`, expected a non-negative integer");
}

TEST(TokenSetDue, Table) {
    struct Case {
        TokenSet set;
        std::uint64_t now;
        bool due;
    };
    const Case cases[] = {
        {{"a", "r", 3600, 1000}, 1000 + 3600 - 300, true},   // exactly at the lead time
        {{"a", "r", 3600, 1000}, 1000 + 3600 - 301, false},  // one second earlier
        {{"a", "r", 0, 0}, kMax, false},                     // unknown lifetime: never
        {{"a", "r", 3600, 0}, 1700000000, true},             // no obtained_at: due at once
        {{"a", "r", kMax, 1700000000}, 1700000000, false},   // expiry beyond the range
        {{"a", "r", kMax, 1}, kMax - 300, true},             // ...unless now + 300 reaches it too
        {{"a", "r", 300, 0}, 0, true},                       // clock before 1970 reads 0
        {{"a", "r", 301, 0}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.set.expires_in << " " << c.set.obtained_at_unix << " " << c.now);
        EXPECT_EQ(is_due(c.set, c.now, 300), c.due);
    }
}

// One user's tokens are never used beside another user's profile, whichever of them is known.
TEST(TokenSetOwner, ASetIsUsedOnlyBesideItsOwnUsersProfile) {
    struct Case {
        const char* what;
        std::optional<std::string> subject;
        std::optional<std::string> profile_id;
        bool belongs;
    };
    const Case cases[] = {
        {"the profile's own", "user-a", "user-a", true},
        {"another user's", "user-b", "user-a", false},
        {"ids differ in case only", "User-A", "user-a", false},
        {"a prefix of the profile's id", "user", "user-a", false},
        {"an empty subject", "", "user-a", false},
        {"whose is unknown, beside a profile", std::nullopt, "user-a", false},
        {"no profile stored", "user-b", std::nullopt, true},
        {"whose is unknown, no profile", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TokenSet set{"a", "r", 3600, 1, c.subject};
        EXPECT_EQ(belongs_to_profile(set, c.profile_id), c.belongs);
    }
}

}  // namespace
}  // namespace vx::auth
