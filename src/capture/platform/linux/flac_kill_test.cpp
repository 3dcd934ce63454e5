// "audio.flac" as a killed program leaves it: the writer runs in a child process that gets
// SIGKILL in the middle of writing; the file must still pass an outside decoder's test.

#include "capture/flac_writer.h"
#include "common/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void write_until_killed(const fs::path& output) {
    auto queue = std::make_shared<BlockQueue>(256);
    std::thread producer([queue] {
        // 10 ms stereo buffers at 48 kHz, about as fast as a microphone delivers them.
        for (std::size_t n = 0;; ++n) {
            SampleBlock block(960);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<std::int32_t>(std::lround(9000 * std::sin(0.03 * static_cast<double>(n * 960 + i))));
            (void)queue->try_push(std::move(block));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    producer.detach();
    (void)run_audio_writer(queue, output, 48'000, 2);
    std::_Exit(3);
}

TEST(FlacKill, AFileLeftByAKillPassesFlacTest) {
    char pattern[] = "/tmp/vx-flac-kill-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path output = dir / "audio.flac";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_until_killed(output);

    // Killed once several frames are in the file, whatever the writer is doing at that moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto size_now = [&] {
        std::error_code missing;
        const auto size = fs::file_size(output, missing);
        return missing ? std::uintmax_t{0} : size;
    };
    while (std::chrono::steady_clock::now() < deadline && size_now() < 42 + 8 * 4096)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(size_now(), 42u + 8 * 4096);

    ChildOptions flac;
    flac.program = "flac";
    flac.args = {"--test", "--silent", output.string()};
    auto tested = run_collecting(flac);
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->exit_code, 0) << tested->err;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace vx::capture
