#include "common/web_url.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(WebUrl, SerialisesLikeTheStandard) {
    struct Case {
        const char* in;
        const char* href;
    };
    const Case cases[] = {
        {"HTTP://EXAMPLE.com", "http://example.com/"},
        {"https://example.com:443/x?q=1#f", "https://example.com/x?q=1#f"},
        {"https://example.com:0008080/", "https://example.com:8080/"},
        {"https:example.com", "https://example.com/"},
        {"https://user:pw@h.test/", "https://user:pw@h.test/"},
        {"https://[::1]:8443/a", "https://[::1]:8443/a"},
    };
    for (const auto& c : cases) {
        auto url = parse_web_url(c.in);
        ASSERT_TRUE(url) << c.in;
        EXPECT_EQ(url->href, c.href);
    }
    for (const char* bad :
         {"https://h:99999/", "https://h:12a/", "1http://x", "://x", "https://[::1/", "https://[]/", "https://[a b]/"})
        EXPECT_FALSE(parse_web_url(bad)) << bad;
    // Controls are refused wherever they stand, also a C1 control that only the removal of line
    // breaks puts together (found by the fuzzer).
    for (std::string_view bad :
         {std::string_view("https://h.test/\0x", 17), std::string_view("https://h\x01.test/"),
          std::string_view("https://h.test/\xC2\x85"), std::string_view("https://h\xC2\r\r\x99/"),
          std::string_view("https://h.test/\xC2\n\x9F"), std::string_view("\x7Fhttps://h.test/")})
        EXPECT_FALSE(parse_web_url(bad)) << bad;
}

// Every accepted URL serialises to text that has no blank or control byte and reads back as
// itself, so a launcher handed the text opens what was checked.
TEST(WebUrl, SerialisedFormIsPlainAndReadsBackAsItself) {
    const std::string inputs[] = {"http://a b:c d@h.test/p q?r s#t u",
                                  "https://x\t@h.test/\n",
                                  "HTTPS://U:P@H.TEST:443",
                                  "http://a@b@c@h.test/",
                                  "https://[::1]/x",
                                  "http://h.test/\xC3\xA9?\xE2\x80\xA8",
                                  "https://h.test/a\"b<c>d`e{f}g",
                                  "mailto:a b@c",
                                  "http://:@h.test/",
                                  "http://:pw@h.test/",
                                  "http://u:@h.test/",
                                  "https://h.test\\p\\q"};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        auto url = parse_web_url(input);
        ASSERT_TRUE(url);
        for (char c : url->href)
            EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
        auto again = parse_web_url(url->href);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href, url->href);
    }
}

}  // namespace
}  // namespace vx
