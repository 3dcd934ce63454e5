// The session's line files on Windows: other programs may read, write and delete them while a
// recording holds them open, and the encoder (a child process) does not inherit the handle.
#include "common/platform/windows/win_handles.h"
#include "session/byte_sink.h"
#include "session/open_files_probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

namespace vx::session {
namespace {

std::filesystem::path scratch_file(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / ("vx-sink-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

TEST(WindowsFileSink, AnOpenFileCanBeReadWrittenAndDeletedByOthers) {
    const auto path = scratch_file("events.jsonl");
    {
        std::ofstream old(path, std::ios::binary);
        old << "left over from before\n";
    }
    auto sink = create_file_sink(path);
    ASSERT_TRUE(sink) << sink.error();
    ASSERT_TRUE((*sink)->write_some("{\"t_ms\":1}\n"));
    EXPECT_EQ(testing::open_descriptors(path), std::vector<bool>{true}) << "one handle, kept from children";

    {
        const WinHandle other(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(other) << "error " << ::GetLastError();
        char buffer[64] = {};
        DWORD read = 0;
        ASSERT_TRUE(::ReadFile(other.get(), buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(std::string(buffer, read), "{\"t_ms\":1}\n") << "the old content was truncated";
    }

    EXPECT_TRUE(::DeleteFileW(path.c_str())) << "error " << ::GetLastError();
    sink->reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(path.parent_path());
}

// ERROR_PATH_NOT_FOUND (3): the text names the call and keeps the code, with or without the
// system's words for it.
TEST(WindowsFileSink, AFailureNamesTheCallAndTheCode) {
    const auto missing = scratch_file("gone").parent_path() / "gone" / "events.jsonl";
    auto sink = create_file_sink(missing);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().rfind("CreateFileW: ", 0), 0u) << sink.error();
    EXPECT_NE(sink.error().find("error 3"), std::string::npos) << sink.error();
    auto replaced = replace_file(missing, "{}");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind, ReplaceError::Kind::Create);
    EXPECT_EQ(replaced.error().message, sink.error());
    std::filesystem::remove_all(missing.parent_path().parent_path());
}

}  // namespace
}  // namespace vx::session
