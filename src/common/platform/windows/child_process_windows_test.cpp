#include "common/child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vx {
namespace {

ChildOptions cmd(std::vector<std::string> args) {
    ChildOptions options;
    options.program = "cmd.exe";
    options.args = {"/c"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return options;
}

TEST(ChildProcessWindows, CollectsOutputAndExitCode) {
    auto output = run_collecting(cmd({"echo", "hello", "&", "exit", "3"}));
    ASSERT_TRUE(output.has_value()) << output.error().message;
    EXPECT_EQ(output->exit_code, 3);
    EXPECT_EQ(output->out.rfind("hello", 0), 0u) << output->out;
}

TEST(ChildProcessWindows, MissingProgramFails) {
    ChildOptions options;
    options.program = "vx-no-such-program.exe";
    auto child = ChildProcess::spawn(options);
    ASSERT_FALSE(child.has_value());
    EXPECT_FALSE(child.error().message.empty());
}

TEST(ChildProcessWindows, ChildRunsInAJobThatEndsItWithUs) {
    ChildOptions options = cmd({"pause"});
    options.stdin_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child->id()));
    ASSERT_NE(process, nullptr);
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(process, nullptr, &in_job)) << GetLastError();
    EXPECT_TRUE(in_job);
    CloseHandle(process);
    ASSERT_TRUE(child->kill().has_value());
    ASSERT_TRUE(child->wait().has_value());
}

}  // namespace
}  // namespace vx
