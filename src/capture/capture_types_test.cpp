#include "capture/capture_error.h"
#include "capture/capture_info.h"
#include "capture/input_event.h"
#include "capture/screen_size.h"
#include "capture/session_clock.h"
#include "capture/snapshot_source.h"
#include "capture/video_settings.h"

#include <gtest/gtest.h>

namespace vx::capture {
namespace {

using namespace std::chrono_literals;

TEST(SessionClock, TruncatesToWholeMilliseconds) {
    EXPECT_EQ(elapsed_ms(1'999'600'000ns), 1999u);
    EXPECT_EQ(elapsed_ms(0ns), 0u);
    EXPECT_EQ(elapsed_ms(999'999ns), 0u);
    EXPECT_EQ(elapsed_ms(3'600'000'000'001ns), 3'600'000u);
    EXPECT_EQ(elapsed_ms(-5ms), 0u);
}

TEST(SessionClock, ReadingsNeverGoBack) {
    const SharedClock clock = SessionClock::start_new();
    const auto first = clock->now_ms();
    EXPECT_LE(first, clock->now_ms());
}

TEST(CaptureError, DisplayTexts) {
    EXPECT_EQ(CaptureError::permission_denied("Microphone").text(), "permission not granted: Microphone");
    EXPECT_EQ(CaptureError::unavailable("no default audio input device").text(),
              "capture source unavailable: no default audio input device");
    EXPECT_EQ(CaptureError::io(std::make_error_code(std::errc::no_such_file_or_directory)).text(),
              "io error: No such file or directory");
    EXPECT_EQ(CaptureError::other("audio writer thread panicked").text(), "audio writer thread panicked");
    EXPECT_EQ(static_cast<int>(CaptureError::other("x").kind()), 3);
    EXPECT_EQ(static_cast<int>(CaptureError::permission_denied("x").kind()), 0);
}

TEST(ScreenSize, FallsBackPerSide) {
    struct Case {
        long long w, h;
        ScreenSize expected;
    };
    const Case cases[] = {
        {0, 1440, {1920, 1440}},
        {2560, 0, {2560, 1080}},
        {-1, -7, {1920, 1080}},
        {1366, 768, {1366, 768}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(screen_size_from(c.w, c.h), c.expected);
    }
}

TEST(AudioInfo, DurationDividesInOrder) {
    EXPECT_EQ(audio_duration_ms(480'000, 2, 48'000), 5000u);
    EXPECT_EQ(audio_duration_ms(3, 2, 48'000), 0u);
    EXPECT_EQ(audio_duration_ms(480'000, 0, 48'000), 0u);
    EXPECT_EQ(audio_duration_ms(480'000, 2, 0), 0u);
    // (47999 / 1) * 1000 / 48000 truncates to 999.
    EXPECT_EQ(audio_duration_ms(47'999, 1, 48'000), 999u);
}

TEST(ResolutionMode, Names) {
    const struct {
        ResolutionMode mode;
        const char* name;
    } cases[] = {
        {ResolutionMode::P1080, "1080p"}, {ResolutionMode::P1440, "1440p"}, {ResolutionMode::Native, "native"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolution_mode_name(c.mode), c.name);
    }
    EXPECT_EQ(static_cast<int>(ResolutionMode::Native), 2);
}

TEST(InputEvent, TypeNames) {
    EXPECT_EQ(input_event_type_name(MouseMove{}), "mouse_move");
    EXPECT_EQ(input_event_type_name(MouseDown{}), "mouse_down");
    EXPECT_EQ(input_event_type_name(MouseUp{}), "mouse_up");
    EXPECT_EQ(input_event_type_name(Scroll{}), "scroll");
    EXPECT_EQ(input_event_type_name(KeyDown{}), "key_down");
    EXPECT_EQ(input_event_type_name(KeyUp{}), "key_up");
    EXPECT_EQ(mouse_button_name(MouseButton::Middle), "middle");
}

TEST(NullSnapshotSource, ReleasesTheClockAndYieldsNothing) {
    NullSnapshotSource source;
    auto clock = SessionClock::start_new();
    std::weak_ptr<SessionClock> watch = clock;
    source.set_clock(std::move(clock));
    EXPECT_TRUE(watch.expired());
    auto snap = source.snapshot();
    ASSERT_TRUE(snap.has_value());
    EXPECT_FALSE(snap->has_value());
}

}  // namespace
}  // namespace vx::capture
