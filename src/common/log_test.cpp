#include "common/log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vx::log {
namespace {

struct FilterCase {
    const char* variable;  // nullptr: unset
    Level level;
    const char* target;
    bool enabled;
};

TEST(LogFilter, VariableTable) {
    const std::string not_utf8 = "debug\xff";
    const FilterCase cases[] = {
        {nullptr, Level::Info, "vistrel_app_lib", true},
        {nullptr, Level::Warn, "vistrel_app_lib::auth", true},
        {nullptr, Level::Error, "anything", true},
        {nullptr, Level::Debug, "vistrel_app_lib", false},
        {nullptr, Level::Debug, "vx_upload::worker", false},
        {nullptr, Level::Info, "vx_upload::worker", true},
        {"debug", Level::Debug, "vistrel_app_lib", true},
        {"debug", Level::Trace, "vistrel_app_lib", false},
        {"vx_upload=debug", Level::Debug, "vx_upload::worker", true},
        {"vx_upload=debug", Level::Info, "vistrel_app_lib", false},
        {"warn,vx_upload=debug", Level::Info, "vistrel_app_lib", false},
        {"warn,vx_upload=debug", Level::Debug, "vx_upload::worker", true},
        {"info,vistrel_app_lib::auth=off", Level::Error, "vistrel_app_lib::auth", false},
        {"info,vistrel_app_lib::auth=off", Level::Info, "vistrel_app_lib::upload", true},
        {"info,vistrel_app_lib=error,vistrel_app_lib::upload=debug", Level::Debug, "vistrel_app_lib::upload", true},
        {"info,vistrel_app_lib=error,vistrel_app_lib::upload=debug", Level::Info, "vistrel_app_lib", false},
        // Does not parse: the defaults apply.
        {"vx_upload=loud", Level::Info, "vistrel_app_lib", true},
        {"vx_upload=loud", Level::Debug, "vx_upload::worker", false},
        {"debug,[span]=x", Level::Debug, "vistrel_app_lib", false},
        {"", Level::Info, "vistrel_app_lib", false},
        {not_utf8.c_str(), Level::Debug, "vistrel_app_lib", false},
        {not_utf8.c_str(), Level::Info, "vistrel_app_lib", true},
    };
    for (const auto& c : cases) {
        Filter filter = Filter::from_variable(c.variable);
        EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled)
            << "variable=" << (c.variable ? c.variable : "(unset)") << " target=" << c.target
            << " level=" << static_cast<int>(c.level);
    }
}

TEST(LogFilter, ParseRejectsMalformedDirectives) {
    for (const char* text : {"=debug", "a b=info", "x=", "info,foo=bar", "{x}"}) {
        EXPECT_FALSE(Filter::parse(text).has_value()) << text;
    }
    for (const char* text : {"info", "INFO", " info , vx_upload = debug ", "vistrel_app_lib", "off"}) {
        EXPECT_TRUE(Filter::parse(text).has_value()) << text;
    }
}

TEST(LogColour, NoColorVariable) {
    EXPECT_TRUE(colour_for_no_color(nullptr));
    EXPECT_TRUE(colour_for_no_color(""));
    EXPECT_TRUE(colour_for_no_color("\xff"));
    EXPECT_FALSE(colour_for_no_color("1"));
}

TEST(LogOutput, LineFormAndColour) {
    for (bool colour : {true, false}) {
        std::ostringstream out;
        reset_for_tests(Options{Filter::defaults(), colour, &out});
        info("vistrel_app_lib::upload", "upload done", {{"job", 7}, {"key", "sessions/u/s/video.mp4"}});
        debug("vistrel_app_lib", "hidden");
        std::string text = out.str();
        EXPECT_NE(text.find("INFO"), std::string::npos);
        EXPECT_NE(text.find("vistrel_app_lib::upload: upload done job=7 key=sessions/u/s/video.mp4\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("hidden"), std::string::npos);
        EXPECT_EQ(text.find('\x1b') != std::string::npos, colour) << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line per event";
    }
}

TEST(LogOutput, InvalidUtf8InFieldsIsReplaced) {
    std::ostringstream out;
    reset_for_tests(Options{Filter::defaults(), false, &out});
    warn("vistrel_app_lib", "bad", {{"path", std::string("a\xff")}});
    EXPECT_NE(out.str().find("path=a\xEF\xBF\xBD"), std::string::npos);
}

TEST(LogOutput, ControlCharactersAreEscapedSoOneEventIsOneLine) {
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"plain text: 1", "plain text: 1"},
        {"a\nb", "a\\nb"},
        {"body\r\n2026-12-16T00:00:00.000000Z ERROR vistrel_app_lib: forged",
         "body\\r\\n2026-12-16T00:00:00.000000Z ERROR vistrel_app_lib: forged"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\u{0}end"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {"del\x7f", "del\\u{7f}"},
        {"nel\xC2\x85next", "nel\\u{85}next"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u{2028}ps\\u{2029}"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"bad\xC2", "bad\xEF\xBF\xBD"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::ostringstream out;
        reset_for_tests(Options{Filter::defaults(), false, &out});
        warn("vistrel_app_lib", "upload deferred", {{"error", c.value}, {"job", 3}});
        const std::string text = out.str();
        EXPECT_NE(text.find("vistrel_app_lib: upload deferred error=" + c.written + " job=3\n"), std::string::npos)
            << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line per event";
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    EXPECT_EQ(format_event("t", "two\nlines", {{"k\n", "v"}}), "t: two\\nlines k\\n=v");
}

}  // namespace
}  // namespace vx::log
