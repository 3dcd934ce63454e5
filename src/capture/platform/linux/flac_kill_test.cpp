// "audio.flac" as a killed program or a full volume leaves it, checked with the outside decoder's
// test: the writer killed with SIGKILL in the middle of writing, and a writer on a volume of 64 KiB.

#include "capture/flac_writer.h"
#include "capture/platform/linux/small_volume.h"
#include "common/child_process.h"
#include "common/testing/eventually.h"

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
                block[i] = static_cast<std::int32_t>(
                    std::lround(9000 * std::sin(0.03 * static_cast<double>(n * 960 + i))));
            (void)queue->try_push(std::move(block));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    producer.detach();
    (void)run_audio_writer(queue, output, 48'000, 2);
    std::_Exit(3);
}

int flac_test_exit_code(const fs::path& file, std::string* err = nullptr) {
    ChildOptions flac;
    flac.program = "flac";
    flac.args = {"--test", "--silent", file.string()};
    auto tested = run_collecting(flac);
    if (!tested) return -1;
    if (err) *err = tested->err;
    return tested->exit_code;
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
    const auto size_now = [&] {
        std::error_code missing;
        const auto size = fs::file_size(output, missing);
        return missing ? std::uintmax_t{0} : size;
    };
    vx::testing::eventually([&] { return size_now() >= 42 + 8 * 4096; });
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(size_now(), 42u + 8 * 4096);

    std::string err;
    EXPECT_EQ(flac_test_exit_code(output, &err), 0) << err;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Ten seconds of stereo into 64 KiB: the disk fills; what the writer left decodes, and it never
// counts a frame that is not there (a failed last frame or head is its error; lost full blocks
// are left out of the count and the head).
TEST(FlacKill, AWriterOnASmallVolumeLeavesWholeFramesAndCountsOnlyThem) {
    testing::SmallVolume volume(64u << 10);
    if (!volume.mounted()) GTEST_SKIP() << "no size-limited volume: " << volume.reason();
    auto queue = std::make_shared<BlockQueue>(100000);
    for (std::size_t n = 0; n < 1000; ++n) {
        SampleBlock block(960);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::int32_t>(
                std::lround(9000 * std::sin(0.01 * static_cast<double>(n * 960 + i) * (1 + n % 7))));
        ASSERT_EQ(queue->try_push(std::move(block)), PushResult::Pushed);
    }
    queue->close();
    const fs::path output = volume.path() / "audio.flac";
    auto written = run_audio_writer(queue, output, 48'000, 2);
    EXPECT_GT(fs::file_size(output), 42u + 4096);
    std::string err;
    EXPECT_EQ(flac_test_exit_code(output, &err), 0) << err;
    if (!written) {
        EXPECT_EQ(written.error().kind(), CaptureError::Kind::Io);
        return;
    }
    ChildOptions metaflac;
    metaflac.program = "metaflac";
    metaflac.args = {"--show-total-samples", output.string()};
    auto shown = run_collecting(metaflac);
    ASSERT_TRUE(shown);
    const std::uint64_t total = std::stoull(shown->out);
    EXPECT_EQ(*written, total * 2);
    EXPECT_LT(total, 480'000u);
    EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace vx::capture
