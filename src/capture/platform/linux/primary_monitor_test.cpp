// A desktop of two monitors on one X screen, made with XRandR on an X server of the test's own:
// the screen size, the video and the pointer's normalised positions all follow the primary monitor.

#include "capture/input_capture.h"
#include "capture/platform/linux/desktop_test_support.h"
#include "capture/screen_size.h"
#include "capture/video_capture.h"
#include "common/json.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;
using namespace vx::capture::testing;

// A 2400x1200 screen holding a 1280x1024 monitor at the origin and, right of it and 100 px down, a
// 1120x800 one marked primary.
class TwoMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs the test desktop's tools (scripts/lib/desktop-session)";
        ASSERT_TRUE(m_server.start("2400x1200x24"));
        ASSERT_EQ(m_server.run("xrandr", {"--setmonitor", "LEFT", "1280/338x1024/270+0+0", "none"}), 0);
        ASSERT_EQ(m_server.run("xrandr", {"--setmonitor", "*RIGHT", "1120/300x800/200+1280+100", "none"}), 0);
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("vx-monitors-" + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
    }

    OwnXServer m_server;
    fs::path m_dir;
};

TEST_F(TwoMonitors, ScreenSizeIsThePrimaryMonitorElseTheFirst) {
    EXPECT_EQ(m_server.with_display([] { return screen_size(); }), (ScreenSize{1120, 800, 1280, 100}));
    // Without a primary, the first monitor; the X screen's own monitor comes after those defined.
    ASSERT_EQ(m_server.run("xrandr", {"--delmonitor", "RIGHT"}), 0);
    EXPECT_EQ(m_server.with_display([] { return screen_size(); }), (ScreenSize{1280, 1024, 0, 0}));
    ASSERT_EQ(m_server.run("xrandr", {"--delmonitor", "LEFT"}), 0);
    EXPECT_EQ(m_server.with_display([] { return screen_size(); }), (ScreenSize{2400, 1200, 0, 0}));
}

TEST_F(TwoMonitors, TheVideoHoldsThePrimaryMonitorOnly) {
    VideoCapture capture(30, ResolutionMode::P1080);
    const fs::path video = m_dir / "primary.mp4";
    auto started = m_server.with_display([&] { return capture.start(video, SessionClock::start_new()); });
    ASSERT_TRUE(started.has_value()) << started.error().text();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the length of the recording
    auto info = capture.stop();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->width, 1120u);
    EXPECT_EQ(info->height, 800u);

    // Checked by ffprobe as well, as a person would.
    auto probed = run_collecting(ChildOptions{"ffprobe",
                                              {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=width,height", "-of", "csv=p=0", video.string()},
                                              Stdio::Null,
                                              Stdio::Pipe,
                                              Stdio::Pipe});
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(probed->out, "1120,800\n");
}

struct Presses {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<MouseDown> downs;
};

TEST_F(TwoMonitors, PointerPositionsAreNormalisedOverThePrimaryMonitor) {
    const ScreenSize primary = m_server.with_display([] { return screen_size(); });
    InputCapture input(primary.width, primary.height);
    input.with_screen_origin(primary.x, primary.y);
    Presses presses;
    auto started = m_server.with_display([&] {
        return input.start(SessionClock::start_new(), [&](InputEvent event) {
            if (auto* down = std::get_if<MouseDown>(&event.kind)) {
                std::lock_guard lock(presses.mutex);
                presses.downs.push_back(*down);
                presses.cv.notify_all();
            }
        });
    });
    ASSERT_TRUE(started.has_value()) << started.error().text();

    struct Click {
        int x, y;
        double xn, yn;
    };
    const Click clicks[] = {
        {1280 + 560, 100 + 200, 0.5, 0.25},  // inside the primary monitor
        {1280 + 1119, 100 + 799, 1119.0 / 1120, 799.0 / 800},
        {300, 500, 0, 0.5},  // on the other monitor: x clamped, raw position kept
    };
    for (std::size_t i = 0; i < std::size(clicks); ++i) {
        const Click& c = clicks[i];
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        ASSERT_EQ(m_server.run("xdotool", {"mousemove", std::to_string(c.x), std::to_string(c.y), "click", "1"}), 0);
        std::unique_lock lock(presses.mutex);
        ASSERT_TRUE(presses.cv.wait_for(lock, std::chrono::seconds(20), [&] { return presses.downs.size() > i; }));
        const MouseDown& down = presses.downs[i];
        EXPECT_EQ(down.x, c.x);
        EXPECT_EQ(down.y, c.y);
        EXPECT_DOUBLE_EQ(down.xn, c.xn);
        EXPECT_DOUBLE_EQ(down.yn, c.yn);
    }
    EXPECT_TRUE(input.stop().has_value());
}

}  // namespace
}  // namespace vx::capture
