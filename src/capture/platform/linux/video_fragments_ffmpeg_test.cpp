#include "capture/ffmpeg_args.h"
#include "capture/ffmpeg_output.h"
#include "capture/video_fragments.h"
#include "common/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;

std::optional<ProbeReport> probe_with_ffprobe(const fs::path& video) {
    ChildOptions options;
    options.program = "ffprobe";
    options.args = probe_args(video.string());
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto ran = run_collecting(options, std::chrono::seconds(30));
    if (!ran) return std::nullopt;
    return parse_probe_output(ran->out);
}

// A real encoder's file with its last fragment cut short, as a full disk leaves it: unreadable as
// it is, readable with every whole fragment once trimmed.
TEST(VideoFragmentsFfmpeg, AFileCutShortInItsLastFragmentIsReadableOnceTrimmed) {
    const fs::path dir = fs::temp_directory_path() / ("vx-fragments-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path video = dir / "video.mp4";
    ChildOptions encode;
    encode.program = "ffmpeg";
    // The screen encoder's output arguments, fed a test pattern instead of the screen.
    encode.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "4"};
    for (const char* arg : {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags",
                            "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000"})
        encode.args.emplace_back(arg);
    encode.args.push_back(video.string());
    encode.stdout_mode = Stdio::Pipe;
    encode.stderr_mode = Stdio::Pipe;
    auto encoded = run_collecting(encode, std::chrono::seconds(60));
    if (!encoded || encoded->exit_code != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "no ffmpeg with libx264 here";
    }
    const auto whole = probe_with_ffprobe(video);
    ASSERT_TRUE(whole);
    ASSERT_GE(whole->duration_ms, 3900u);

    // The index at the end goes, then the last fragment's data is cut in its middle.
    const std::uint64_t size = fs::file_size(video);
    std::string bytes(size, '\0');
    {
        FILE* in = std::fopen(video.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(bytes.data(), 1, size, in), size);
        std::fclose(in);
    }
    const std::size_t last_moof = bytes.rfind("moof");
    ASSERT_NE(last_moof, std::string::npos);
    fs::resize_file(video, last_moof + 200);
    ASSERT_FALSE(probe_with_ffprobe(video)) << "the damaged file is expected to be unreadable as it is";

    EXPECT_TRUE(trim_to_whole_fragments(video));
    EXPECT_EQ(fs::file_size(video), last_moof - 4);
    const auto trimmed = probe_with_ffprobe(video);
    ASSERT_TRUE(trimmed);
    // Only the last fragment (about a second) is lost.
    EXPECT_GE(trimmed->duration_ms + 1100, whole->duration_ms);
    EXPECT_LT(trimmed->duration_ms, whole->duration_ms);
    EXPECT_FALSE(trim_to_whole_fragments(video));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vx::capture
