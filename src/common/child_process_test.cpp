#include "common/child_process.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheParserWouldSplitOrUnescape) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    const Case cases[] = {
        {"-y", "-y"},
        {"", "\"\""},
        {"C:\\Users\\Ann Lee\\video.mp4", "\"C:\\Users\\Ann Lee\\video.mp4\""},
        {"C:\\plain\\path.mp4", "C:\\plain\\path.mp4"},
        {"scale=min(1920\\,iw):-2", "scale=min(1920\\,iw):-2"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"trailing dir\\", "\"trailing dir\\\\\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
    }
}

TEST(WindowsCommandLine, ProgramThenArguments) {
    EXPECT_EQ(windows_command_line("C:\\Program Files\\app\\ffmpeg.exe", {"-i", "desktop", "out file.mp4"}),
              "\"C:\\Program Files\\app\\ffmpeg.exe\" -i desktop \"out file.mp4\"");
}

}  // namespace
}  // namespace vx
