#include "auth/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace vx::auth {
namespace {

std::string b64(std::string_view bytes) {
    return base64url_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(Pkce, ChallengeOfTheVerifierText) {
    // The RFC 7636 appendix B pair.
    Pkce pair = pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, GeneratedValuesAreFresh43CharacterBase64url) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto pair = Pkce::generate();
        auto state = random_state();
        ASSERT_TRUE(pair && state);
        for (const std::string& value : {pair->verifier, pair->challenge, *state}) {
            EXPECT_EQ(value.size(), 43u);
            EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                      std::string::npos);
            EXPECT_TRUE(seen.insert(value).second);
        }
        EXPECT_EQ(pkce_challenge(pair->verifier).challenge, pair->challenge);
    }
}

TEST(Base64url, EncodeAndStrictDecode) {
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(b64("f"), "Zg");
    EXPECT_EQ(b64("fo"), "Zm8");
    EXPECT_EQ(b64("foo"), "Zm9v");
    EXPECT_EQ(b64("\xfb\xff"), "-_8");
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"Zm9v", "foo"},          {"Zm8", "fo"}, {"Zg", "f"},
        {"-_8", "\xfb\xff"},      {"", ""},      {"Zg==", std::nullopt},  // padding
        {"Zh", std::nullopt},                                             // non-zero unused bits
        {"Zm9", std::nullopt},                                            // non-zero unused bits
        {"Z", std::nullopt},                                              // 1 mod 4
        {"Zm+v", std::nullopt},                                           // the standard alphabet
        {"Zm9v\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = base64url_decode(c.text);
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
        }
    }
}

TEST(IdClaims, Table) {
    auto token = [](std::string_view payload) { return b64(R"({"alg":"none"})") + "." + b64(payload) + ".sig"; };
    struct Case {
        std::string token;
        bool ok;
        std::optional<std::string> email;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {token(R"({"sub":"u1","email":"a@b","name":"Ada","aud":"x","iat":1})"), true, "a@b", "Ada"},
        {token(R"({"sub":"u1","email":null})"), true, std::nullopt, std::nullopt},
        {b64("h") + "." + b64(R"({"sub":"u1"})"), true, std::nullopt, std::nullopt},  // no third segment
        {"a." + b64(R"({"sub":"u1"})"), true, std::nullopt, std::nullopt},
        {token(R"({"email":"a@b"})"), false, {}, {}},
        {token(R"({"sub":7})"), false, {}, {}},
        {token(R"({"sub":null})"), false, {}, {}},
        {token(R"({"sub":"u1","sub":"u2"})"), false, {}, {}},
        {token(R"({"sub":"u1","name":5})"), false, {}, {}},
        {token("[1]"), false, {}, {}},
        {"no-dots-at-all", false, {}, {}},
        {"a.", false, {}, {}},
        {"a." + b64(R"({"sub":"u1"})") + "=", false, {}, {}},
        {"a.eyJzdWIiOiJ1MSJ9==.s", false, {}, {}},  // {"sub":"u1"} with padding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        auto claims = decode_id_claims(c.token);
        ASSERT_EQ(claims.has_value(), c.ok);
        if (!claims) continue;
        EXPECT_EQ(claims->sub, "u1");
        EXPECT_EQ(claims->email, c.email);
        EXPECT_EQ(claims->name, c.name);
    }
}

}  // namespace
}  // namespace vx::auth
