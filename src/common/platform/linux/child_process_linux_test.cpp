#include "common/child_process.h"

#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace vx {
namespace {

ChildOptions shell(std::string script) {
    ChildOptions options;
    options.program = "sh";
    options.args = {"-c", std::move(script), "vx-test"};
    return options;
}

TEST(ChildProcess, CollectsBothStreamsAndTheExitCode) {
    // More than a pipe's buffer on each stream: reading one after the other would stall the child.
    auto output = run_collecting(shell("head -c 200000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; exit 7"));
    ASSERT_TRUE(output.has_value()) << output.error().message;
    EXPECT_EQ(output->exit_code, 7);
    EXPECT_EQ(output->out, std::string(200000, 'o'));
    EXPECT_EQ(output->err, std::string(200000, 'e'));
}

TEST(ChildProcess, ArgumentsArriveUnchangedWithoutAShell) {
    ChildOptions options;
    options.program = "/usr/bin/printf";
    options.args = {"%s|", "a b", "$HOME", "; rm -rf /", "'\"", ""};
    auto output = run_collecting(options);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->out, "a b|$HOME|; rm -rf /|'\"||");
}

TEST(ChildProcess, MissingProgramFailsWithTheSystemText) {
    for (const char* program : {"vx-no-such-program", "/nonexistent/ffmpeg", ""}) {
        SCOPED_TRACE(program);
        ChildOptions options;
        options.program = program;
        auto child = ChildProcess::spawn(options);
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error().message, "No such file or directory");
    }
}

TEST(ChildProcess, StdinPipeTryWaitAndKill) {
    ChildOptions options = shell("read line; echo got:$line; exec sleep 30");
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    PipeWriter in = child->take_stdin();
    PipeReader out = child->take_stdout();
    EXPECT_FALSE(child->take_stdin().is_open());
    ASSERT_TRUE(in.write_all("q\n").has_value());
    in.close();
    char buffer[64];
    auto got = out.read(buffer, sizeof buffer);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(buffer, *got), "got:q\n");
    auto state = child->try_wait();
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->has_value());
    ASSERT_TRUE(child->kill().has_value());
    auto code = child->wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 128 + 9);
    EXPECT_FALSE(child->try_wait().has_value());
}

TEST(ChildProcess, WritingToAChildThatHasGoneIsAnErrorNotASignal) {
    ChildOptions options = shell("exit 0");
    options.stdin_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().has_value());
    PipeWriter in = child->take_stdin();
    auto written = in.write_all("q");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "Broken pipe");
}

TEST(ChildProcess, ChildSeesOnlyItsThreeStreams) {
    // A descriptor the program opened without close-on-exec stays out of the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    auto output = run_collecting(shell("ls /proc/self/fd | wc -l"));
    ::close(leaked);
    ASSERT_TRUE(output.has_value());
    // 0, 1, 2 and the descriptor ls itself opens for the listing.
    EXPECT_EQ(std::stoi(output->out), 4);
}

TEST(ChildProcessDeathTest, ChildDiesWithTheProgram) {
    // A program that starts a long child and then ends abruptly, without any clean-up of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a re-executed copy of this program, whose parent is this process.
    auto pid_file_of = [](pid_t test_process) { return testing::TempDir() + "vx-orphan-" + std::to_string(test_process); };
    const std::string pid_file = pid_file_of(getpid());
    EXPECT_EXIT(
        {
            const std::string pid_file = pid_file_of(getppid());
            // From a thread that ends first: the child must still live as long as the program.
            std::uint64_t pid = 0;
            std::thread([&] {
                auto child = ChildProcess::spawn(shell("exec sleep 60"));
                if (child) pid = child->id();
                std::FILE* file = std::fopen(pid_file.c_str(), "w");
                std::fprintf(file, "%llu", static_cast<unsigned long long>(pid));
                std::fclose(file);
                // Leaked on purpose, so no destructor kills it.
                new ChildProcess(std::move(*child));
            }).join();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (::kill(static_cast<pid_t>(pid), 0) != 0) _exit(3);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::FILE* file = std::fopen(pid_file.c_str(), "r");
    ASSERT_NE(file, nullptr);
    unsigned long long pid = 0;
    ASSERT_EQ(std::fscanf(file, "%llu", &pid), 1);
    std::fclose(file);
    std::remove(pid_file.c_str());
    ASSERT_GT(pid, 0u);
    // The orphan is killed and then reaped by whoever inherits it; allow for that to happen. A
    // killed child that its new parent has not reaped yet is a zombie: dead, so it counts as gone.
    auto dead = [](unsigned long long id) {
        if (::kill(static_cast<pid_t>(id), 0) != 0) return true;
        std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
        if (stat == nullptr) return true;
        char line[512] = {};
        std::size_t n = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        const char* close = std::strrchr(line, ')');
        return n > 0 && close != nullptr && close[1] == ' ' && close[2] == 'Z';
    };
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = dead(pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(gone);
}

TEST(ChildProcess, DroppingARunningChildKillsAndReapsIt) {
    std::uint64_t pid = 0;
    {
        auto child = ChildProcess::spawn(shell("exec sleep 30"));
        ASSERT_TRUE(child.has_value());
        pid = child->id();
    }
    // Reaped: the pid no longer names a process of ours (not even a zombie).
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

}  // namespace
}  // namespace vx
