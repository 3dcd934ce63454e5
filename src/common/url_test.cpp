#include "common/url.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(FormUrlencode, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"openid profile email offline_access", "openid+profile+email+offline_access"},
        {"http://127.0.0.1:8765/callback", "http%3A%2F%2F127.0.0.1%3A8765%2Fcallback"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"~", "%7E"},
        {"\xC3\xA9", "%C3%A9"},
        {"a+b&c=d", "a%2Bb%26c%3Dd"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"\r\n", "%0D%0A"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(form_urlencode(c.in), c.out);
    }
    EXPECT_EQ(form_urlencode_pairs({{"grant_type", "refresh_token"}, {"a b", "c&d"}}),
              "grant_type=refresh_token&a+b=c%26d");
}

TEST(ParseFormUrlencoded, Table) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string query;
        Pairs pairs;
    };
    const Case cases[] = {
        {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
        {"&&code=c&&state=s&", {{"code", "c"}, {"state", "s"}}},
        {"code=a%2Bb+c", {{"code", "a+b c"}}},
        {"code=%zz&x=%4", {{"code", "%zz"}, {"x", "%4"}}},
        {"k=%e2%82%ac", {{"k", "\xE2\x82\xAC"}}},
        {"k=%ff", {{"k", "\xEF\xBF\xBD"}}},
        {"flag&=v&a==b", {{"flag", ""}, {"", "v"}, {"a", "=b"}}},
        {"n%61me=1", {{"name", "1"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs);
    }
}

TEST(FormUrlencode, RoundTripsThroughTheParser) {
    const std::string hostile = "x y+z%41&=?#\xC3\xA9~\t";
    auto pairs = parse_form_urlencoded(form_urlencode_pairs({{hostile, hostile}}));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, hostile);
    EXPECT_EQ(pairs[0].second, hostile);
}

}  // namespace
}  // namespace vx
