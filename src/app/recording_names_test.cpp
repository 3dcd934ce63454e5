// The task name and time stamp a recording starts with.
#include "app/recording_names.h"

#include <gtest/gtest.h>

namespace vx::app {
namespace {

TEST(RecordingRules, TaskNameAndTimestamp) {
    struct Case {
        std::int64_t secs;
        const char* text;
    };
    const Case stamps[] = {
        {1700000000, "2023-11-14 22:13"}, {0, "1970-01-01 00:00"},          {-5, "1970-01-01 00:00"},
        {1709251199, "2024-02-29 23:59"}, {4107542400, "2100-03-01 00:00"}, {951782400, "2000-02-29 00:00"},
    };
    for (const auto& c : stamps) EXPECT_EQ(format_session_timestamp(c.secs), c.text) << c.secs;

    const char* stamped[] = {"", "   ", "\t\n", "\u3000", " \u00a0\u2028 "};
    for (const char* name : stamped) EXPECT_EQ(session_task_name(name, 1700000000), "2023-11-14 22:13") << name;
    for (const char* kept : {"  a  ", "\u200b", "task"}) EXPECT_EQ(session_task_name(kept, 1700000000), kept);
}

}  // namespace
}  // namespace vx::app
