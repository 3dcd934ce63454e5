// The session's files on Linux: a failure names the system call that refused and the system's words.
#include "session/byte_sink.h"
#include "session/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vx::session {
namespace {

using testing::ScratchDir;

TEST(LinuxFileSink, FailuresNameTheRefusingCall) {
    ScratchDir dir;
    const auto missing = dir.path() / "gone" / "events.jsonl";

    auto unopened = create_file_sink(missing);
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), "open: No such file or directory");

    // A full disk, as the kernel's always-full device reports it.
    auto full = create_file_sink("/dev/full");
    ASSERT_TRUE(full) << full.error();
    auto written = (*full)->write_some("{\"t_ms\":1}\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "write: No space left on device");

    auto sink = create_file_sink(dir.path() / "events.jsonl");
    ASSERT_TRUE(sink) << sink.error();
    ASSERT_EQ((*sink)->write_some("abc").value_or(0), 3u);
    auto taken = (*sink)->take_back(4);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "ftruncate: Invalid argument");
    EXPECT_TRUE((*sink)->take_back(3));
}

TEST(LinuxFileSink, ReplaceFailuresNameTheCallAndLeaveNoTemporaryFile) {
    ScratchDir dir;
    struct Case {
        const char* label;
        std::filesystem::path target;
        ReplaceError::Kind kind;
        const char* message;
    };
    std::filesystem::create_directory(dir.path() / "metadata.json");
    const Case cases[] = {
        {"folder gone", dir.path() / "gone" / "metadata.json", ReplaceError::Kind::Create,
         "open: No such file or directory"},
        {"a folder in the way", dir.path() / "metadata.json", ReplaceError::Kind::Create, "rename: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto replaced = replace_file(c.target, "{}");
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().kind, c.kind);
        EXPECT_EQ(replaced.error().message, c.message);
        auto temporary = c.target;
        temporary += ".tmp";
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }
}

}  // namespace
}  // namespace vx::session
