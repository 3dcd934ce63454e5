#include "capture/ffmpeg_args.h"
#include "capture/ffmpeg_output.h"
#include "capture/video_sync.h"

#include <gtest/gtest.h>

namespace vx::capture {
namespace {

// Fragments cut at least every second and flushed to the file as they are cut.
const std::vector<std::string> output_tail = {
    "-c:v",           "libx264", "-preset",        "veryfast",
    "-pix_fmt",       "yuv420p", "-movflags",      "+frag_keyframe+empty_moov+default_base_moof",
    "-frag_duration", "1000000", "-flush_packets", "1"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FfmpegArgs, WindowsModesAtSetupSettings) {
    const auto modes = windows_capture_modes(30, ResolutionMode::P1080, "C:\\s\\video.mp4");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].label, "ddagrab");
    EXPECT_EQ(modes[0].args, joined(joined({"-y", "-progress", "pipe:1", "-filter_complex",
                                            "ddagrab=output_idx=0:framerate=30:draw_mouse=1,hwdownload,format=bgra,"
                                            "scale=trunc(min(1920\\,iw)/2)*2:-2"},
                                           output_tail),
                                    {"C:\\s\\video.mp4"}));
    EXPECT_EQ(modes[0].args.size(), 18u);
    EXPECT_EQ(modes[1].label, "gdigrab");
    EXPECT_EQ(modes[1].args,
              joined(joined({"-y", "-progress", "pipe:1", "-f", "gdigrab", "-framerate", "30", "-draw_mouse", "1", "-i",
                             "desktop", "-vf", "scale=trunc(min(1920\\,iw)/2)*2:-2"},
                            output_tail),
                     {"C:\\s\\video.mp4"}));
    EXPECT_EQ(modes[1].args.size(), 26u);
}

TEST(FfmpegArgs, ScaleFilterPerMode) {
    struct Case {
        ResolutionMode mode;
        const char* filter;
    };
    const Case cases[] = {
        {ResolutionMode::P1080, "scale=trunc(min(1920\\,iw)/2)*2:-2"},
        {ResolutionMode::P1440, "scale=trunc(min(2560\\,iw)/2)*2:-2"},
        {ResolutionMode::Native, "scale=trunc(iw/2)*2:trunc(ih/2)*2"},
        {static_cast<ResolutionMode>(7), "scale=trunc(iw/2)*2:trunc(ih/2)*2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(scale_filter(c.mode), c.filter);
        const auto modes = windows_capture_modes(25, c.mode, "out.mp4");
        EXPECT_EQ(modes[0].args[4],
                  std::string("ddagrab=output_idx=0:framerate=25:draw_mouse=1,hwdownload,format=bgra,") + c.filter);
        EXPECT_EQ(modes[1].args[12], c.filter);
    }
}

TEST(FfmpegArgs, X11ModeReplacesOnlyTheInput) {
    const auto modes = x11_capture_modes(30, ResolutionMode::P1080, "/s/video.mp4", ":7", ScreenSize{1366, 768});
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].label, "x11grab");
    EXPECT_EQ(modes[0].args,
              joined(joined({"-y", "-progress", "pipe:1", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1",
                             "-video_size", "1366x768", "-i", ":7+0,0", "-vf", "scale=trunc(min(1920\\,iw)/2)*2:-2"},
                            output_tail),
                     {"/s/video.mp4"}));
}

TEST(FfmpegArgs, X11ModeGrabsThePrimaryMonitorWhereverItIs) {
    const auto modes = x11_capture_modes(30, ResolutionMode::P1080, "v.mp4", ":7", ScreenSize{1280, 1024, 1920, 56});
    const auto& args = modes.at(0).args;
    auto after = [&](const std::string& flag) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == flag) return args[i + 1];
        return std::string();
    };
    EXPECT_EQ(after("-video_size"), "1280x1024");
    EXPECT_EQ(after("-i"), ":7+1920,56");
}

TEST(FfmpegArgs, StartFailureMessageNamesEveryMode) {
    EXPECT_EQ(start_failure_message({{"ddagrab", "spawn failed: x"}, {"gdigrab", "exited immediately after start"}}),
              "screen capture failed to start \u2014 ddagrab: spawn failed: x; gdigrab fallback: exited immediately "
              "after start");
    EXPECT_EQ(start_failure_message({{"x11grab", "a; b"}}), "screen capture failed to start \u2014 x11grab: a; b");
}

TEST(FfmpegArgs, ProbeArguments) {
    EXPECT_EQ(probe_args("v.mp4"), (std::vector<std::string>{"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=width,height", "-show_entries", "format=duration",
                                                             "-of", "default=noprint_wrappers=1", "v.mp4"}));
}

TEST(StderrTail, LastThreeLines) {
    struct Case {
        const char* text;
        const char* tail;
    };
    const Case cases[] = {
        {"a\nb\r\nc\nd", "b; c; d"},
        {"a\nb\r\nc\nd\n", "b; c; d"},
        {"", ""},
        {"only\n", "only"},
        {"x\ny", "x; y"},
        // ffmpeg's running statistics are separated by bare carriage returns.
        {"Input #0\nframe=1\rframe=2\rframe=3\r\nfatal\n", "frame=2; frame=3; fatal"},
        {"a\n\nb\n", "a; ; b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stderr_tail(c.text), c.tail);
    }
}

TEST(ProbeOutput, ReadsSizeAndDuration) {
    const auto report = parse_probe_output("width=1920\nheight=1080\nduration=12.3456\n");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(video_info_from(*report, 12'900), (VideoInfo{12'345, 555, 1920, 1080}));
    // A video longer than the run gives no negative offset.
    EXPECT_EQ(video_info_from(*report, 10'000).video_start_offset_ms, 0u);
}

TEST(ProbeOutput, LineRules) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> duration_ms;  // nothing: the reading fails
        std::uint32_t width = 0;
    };
    const Case cases[] = {
        {"width=1920\nheight=1080\nduration=abc\n", std::nullopt},
        {"width=1920\n\nheight=1080\nduration=1.0\n", std::nullopt},
        {"width=1920\nheight=1080\n", std::nullopt},
        {"", std::nullopt},
        {"width=-1920\nheight=1080\nduration=1\n", std::nullopt},
        {"width=4294967296\nheight=1080\nduration=1\n", std::nullopt},
        {"width = +1280 \r\nheight=720\r\nduration= 2.5\r\n", 2500, 1280},
        {"width=1\nwidth=2\nheight=3\nduration=1\nextra=x=y\n", 1000, 2},
        {"width=1\nheight=3\nduration=nan\n", 0, 1},
        {"width=1\nheight=3\nduration=-4\n", 0, 1},
        {"width=1\nheight=3\nduration=1e30\n", std::numeric_limits<std::uint64_t>::max(), 1},
        {"width=1\nheight=3\nduration=N/A\n", std::nullopt},
        {"width=1\nheight=3\nduration=0.0019\n", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto report = parse_probe_output(c.text);
        ASSERT_EQ(report.has_value(), c.duration_ms.has_value());
        if (!report) continue;
        EXPECT_EQ(report->duration_ms, *c.duration_ms);
        EXPECT_EQ(report->width, c.width);
    }
}

TEST(ProgressTime, Lines) {
    struct Case {
        const char* line;
        std::optional<std::uint64_t> ms;
    };
    const Case cases[] = {
        {"out_time=01:00:00.123456", 3'600'123},
        {"out_time=00:01:02.5", 62'500},
        {"out_time=00:00:07", 7'000},
        {"out_time=00:05", std::nullopt},
        {"out_time=00:00:01:00", std::nullopt},
        {"out_time=00:00:01.1x", std::nullopt},
        {"out_time=-00:00:00.033333", std::nullopt},
        {"out_time_us=1500000", 1'500},
        {"out_time_ms=1500000", 1'500},
        {"out_time_us=-5", std::nullopt},
        {"out_time_us=+2000", 2},
        {"  out_time_us  =  2000  ", 2},
        {"out_time_us=N/A", std::nullopt},
        {"out_time_us=", std::nullopt},
        {"out_time_us=99999999999999999999", std::nullopt},
        {"frame=30", std::nullopt},
        {"progress=continue", std::nullopt},
        {"no equals sign", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_progress_time(c.line), c.ms);
    }
}

}  // namespace
}  // namespace vx::capture
