#include "common/child_process.h"
#include "common/platform/linux/start_signals.h"
#include "common/testing/eventually.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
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

// A killed child that its new parent has not reaped yet is a zombie: dead, so it counts as gone.
bool is_dead(unsigned long long id) {
    if (::kill(static_cast<pid_t>(id), 0) != 0) return true;
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
    if (stat == nullptr) return true;
    char line[512] = {};
    std::size_t n = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    const char* close = std::strrchr(line, ')');
    return n > 0 && close != nullptr && close[1] == ' ' && close[2] == 'Z';
}

bool wait_until_dead(unsigned long long id, std::chrono::milliseconds limit) {
    return testing::eventually([&] { return is_dead(id); }, limit, std::chrono::milliseconds(25));
}

std::string read_text(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

TEST(ChildProcess, CollectsBothStreamsAndTheExitCode) {
    // More than a pipe's buffer on each stream: reading one after the other would stall the child.
    auto output = run_collecting(
        shell("head -c 200000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; exit 7"));
    ASSERT_TRUE(output.has_value()) << output.error().message;
    EXPECT_EQ(output->exit_code, 7);
    EXPECT_EQ(output->out, std::string(200000, 'o'));
    EXPECT_EQ(output->err, std::string(200000, 'e'));
}

TEST(ChildProcess, RunUnderATimeLimit) {
    using namespace std::chrono_literals;
    struct Case {
        const char* script;
        std::optional<std::string> out;  // nothing: the run times out
    };
    const Case cases[] = {
        {"echo quick", "quick\n"},
        {"echo started; exec sleep 30", std::nullopt},
        // The grandchild keeps the pipes open after its parent is killed.
        {"sleep 30 & exec sleep 30", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto began = std::chrono::steady_clock::now();
        auto output = run_collecting(shell(c.script), 500ms);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 10s);
        if (c.out) {
            ASSERT_TRUE(output.has_value()) << output.error().message;
            EXPECT_EQ(output->out, *c.out);
            continue;
        }
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error().message, "timed out after 500 ms");
        EXPECT_GE(took, 500ms);
    }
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
    auto pid_file_of = [](pid_t test_process) {
        return ::testing::TempDir() + "vx-orphan-" + std::to_string(test_process);
    };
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
        ::testing::ExitedWithCode(0), "");
    std::FILE* file = std::fopen(pid_file.c_str(), "r");
    ASSERT_NE(file, nullptr);
    unsigned long long pid = 0;
    ASSERT_EQ(std::fscanf(file, "%llu", &pid), 1);
    std::fclose(file);
    std::remove(pid_file.c_str());
    ASSERT_GT(pid, 0u);
    // The orphan is killed and then reaped by whoever inherits it; allow for that to happen.
    EXPECT_TRUE(wait_until_dead(pid, std::chrono::seconds(5)));
}

TEST(ChildProcessDeathTest, GracefulChildIsAskedToEndThenKilled) {
    // Two children of a program that then ends abruptly: one that finishes its work on SIGTERM, and
    // one that ignores SIGTERM, which the watcher must kill after the grace period.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto dir_of = [](pid_t test_process) {
        return ::testing::TempDir() + "vx-graceful-" + std::to_string(test_process);
    };
    const std::string dir = dir_of(getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_EXIT(
        {
            const std::string dir = dir_of(getppid());
            // Each writes "<name>.ready" once its trap is set.
            ChildOptions finishing = shell(
                "trap 'echo finished > \"$0.done\"; exit 0' TERM; : > \"$0.ready\"; "
                "while :; do sleep 0.05; done");
            finishing.args.back() = dir + "/finishing";
            ChildOptions stubborn = shell("trap '' TERM; : > \"$0.ready\"; exec sleep 60");
            stubborn.args.back() = dir + "/stubborn";
            for (ChildOptions* options : {&finishing, &stubborn})
                options->on_parent_death = OnParentDeath::TerminateThenKill;
            auto first = ChildProcess::spawn(finishing);
            auto second = ChildProcess::spawn(stubborn);
            if (!first || !second) _exit(3);
            std::FILE* file = std::fopen((dir + "/pids").c_str(), "w");
            std::fprintf(file, "%llu %llu", static_cast<unsigned long long>(first->id()),
                         static_cast<unsigned long long>(second->id()));
            std::fclose(file);
            struct stat info {};
            for (int i = 0; i < 800; ++i) {
                if (::stat((dir + "/finishing.ready").c_str(), &info) == 0 &&
                    ::stat((dir + "/stubborn.ready").c_str(), &info) == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            // Leaked on purpose, so no destructor kills them.
            new ChildProcess(std::move(*first));
            new ChildProcess(std::move(*second));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsigned long long finishing = 0, stubborn = 0;
    ASSERT_EQ(std::sscanf(read_text(dir + "/pids").c_str(), "%llu %llu", &finishing, &stubborn), 2);
    const auto ended = std::chrono::steady_clock::now();
    // The first got its SIGTERM and finished its work.
    EXPECT_TRUE(wait_until_dead(finishing, std::chrono::seconds(10)));
    EXPECT_EQ(read_text(dir + "/finishing.done"), "finished\n");
    // The second outlived its SIGTERM, but not the grace period by much.
    EXPECT_TRUE(wait_until_dead(stubborn, parent_death_grace + std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - ended, parent_death_grace - std::chrono::milliseconds(500));
    for (const char* name : {"/finishing.done", "/finishing.ready", "/stubborn.ready", "/pids"})
        std::remove((dir + name).c_str());
    ::rmdir(dir.c_str());
}

// A "Sig...:" line of /proc/<pid>/status, as a bit set (bit n-1 for signal n).
unsigned long long signal_bits(const std::string& status, const char* field) {
    const std::string key = std::string("\n") + field + ":";
    const auto at = status.find(key);
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + key.size()), nullptr, 16);
}

unsigned long long bit(int signal) { return 1ULL << (signal - 1); }

void on_signal_of_the_program(int) {}

// The handlers, ignores and mask of the program are its own: a child starts as the program did, and
// the watcher of a graceful child, which never execs, keeps none of the program's handlers, stays
// through termination signals meant for its child, and so still gives the child its grace.
TEST(ChildProcess, AChildStartsWithTheSignalsAsTheProgramStarted) {
    unsigned long long ignored_before = 0;
    for (int signal = 1; signal < 64; ++signal)
        if (ignored_at_start(signal)) ignored_before |= bit(signal);
    struct sigaction handler {};
    handler.sa_handler = &on_signal_of_the_program;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_term {
    }, old_usr1{}, old_pipe{}, old_quit{};
    ASSERT_EQ(::sigaction(SIGTERM, &handler, &old_term), 0);
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old_usr1), 0);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGQUIT, &ignore, &old_quit), 0);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
    for (OnParentDeath mode : {OnParentDeath::Kill, OnParentDeath::TerminateThenKill}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ChildOptions options = shell("exec sleep 30");
        options.on_parent_death = mode;
        auto child = ChildProcess::spawn(options);
        ASSERT_TRUE(child.has_value()) << child.error().message;
        std::string status;
        ASSERT_TRUE(testing::eventually([&] {
            status = read_text("/proc/" + std::to_string(child->id()) + "/status");
            return status.rfind("Name:\tsleep", 0) == 0;
        }));
        EXPECT_EQ(signal_bits(status, "SigBlk"), 0u) << status;
        EXPECT_EQ(signal_bits(status, "SigIgn"), ignored_before) << status;
        if (mode == OnParentDeath::TerminateThenKill) {
            const std::string stat = read_text("/proc/" + std::to_string(child->id()) + "/stat");
            int watcher = 0;
            ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d", &watcher), 1);
            ASSERT_NE(watcher, getpid());
            const std::string watcher_status = read_text("/proc/" + std::to_string(watcher) + "/status");
            EXPECT_EQ(signal_bits(watcher_status, "SigCgt") & (bit(SIGTERM) | bit(SIGUSR1)), 0u) << watcher_status;
            EXPECT_EQ(signal_bits(watcher_status, "SigIgn") & (bit(SIGTERM) | bit(SIGHUP) | bit(SIGINT)),
                      bit(SIGTERM) | bit(SIGHUP) | bit(SIGINT))
                << watcher_status;
            ASSERT_EQ(::kill(watcher, SIGTERM), 0);
            ASSERT_EQ(::kill(watcher, SIGTERM), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(is_dead(static_cast<unsigned long long>(watcher))) << "the watcher ended on SIGTERM";
            EXPECT_FALSE(is_dead(child->id()));
        }
    }
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr), 0);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
}

// Processes whose parent is this one, zombies included.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}

TEST(ChildProcess, DroppingARunningChildKillsAndReapsIt) {
    for (OnParentDeath mode : {OnParentDeath::Kill, OnParentDeath::TerminateThenKill}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::uint64_t pid = 0;
        {
            ChildOptions options = shell("exec sleep 30");
            options.on_parent_death = mode;
            auto child = ChildProcess::spawn(options);
            ASSERT_TRUE(child.has_value());
            pid = child->id();
        }
        // Reaped: the pid no longer names a process of ours (not even a zombie), and no watcher is
        // left either.
        EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
        EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
    }
}

}  // namespace
}  // namespace vx
