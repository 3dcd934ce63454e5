// A recording stopped on a real volume that is full: what the stop cannot write waits, buffered,
// for the submit, which refuses while there is no room, and then writes it all.

#include "capture/platform/linux/small_volume.h"
#include "session/recorder.h"
#include "session/recorder_test_rig.h"

#include <gtest/gtest.h>

namespace vx::session {
namespace {

using testing::read_json;
using testing::read_lines;

capture::InputEvent key_at(std::uint64_t t_ms) {
    capture::InputEvent event;
    event.t_ms = t_ms;
    event.kind = capture::KeyDown{"65", std::string("a")};
    return event;
}

TEST(RecorderFullDisk, WhatTheStopCouldNotWriteIsWrittenOnceThereIsRoom) {
    struct Case {
        const char* name;
        // Video stops that fail on the full disk before one reads the file.
        int video_failures;
    };
    const Case cases[] = {{"the video was read", 0}, {"the video could not be read yet", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture::testing::SmallVolume volume(4u << 20);
        if (!volume.mounted()) GTEST_SKIP() << "no size-limited volume: " << volume.reason();
        testing::Rig rig;
        auto store = store::Store::open(rig.db);
        ASSERT_TRUE(store);
        const std::filesystem::path root = volume.path() / "sessions";
        // The real free-space query on the volume; no watchdog stop of its own.
        Recorder recorder(root, std::move(*store), std::make_unique<testing::FakeVideo>(rig.log, rig.video),
                          std::make_unique<testing::FakeInput>(rig.log, rig.input));
        recorder.with_disk_limits(DiskLimits{0, 0});
        StartOptions options = testing::Rig::options();
        options.audio = options.a11y = options.html = false;
        auto id = recorder.start(options);
        ASSERT_TRUE(id) << id.error().text();
        // Fewer events than a flush takes, and no watchdog flush before the disk fills.
        for (std::uint64_t t = 1; t <= 3; ++t) ASSERT_TRUE(rig.input->emit(key_at(t)));
        volume.fill("filler");
        ASSERT_LT(volume.free_bytes(), kFinishRoomBytes);

        for (int i = 0; i < c.video_failures; ++i)
            rig.video->stop_failures.push_back(capture::CaptureError::unavailable("no readable video"));
        auto stopped = recorder.stop();
        ASSERT_FALSE(stopped);
        // A video that could not be read is not given up while the disk is full.
        for (int i = 1; i < c.video_failures; ++i) {
            EXPECT_EQ(recorder.state(), SessionState::Recording);
            stopped = recorder.stop();
            ASSERT_FALSE(stopped);
        }
        if (c.video_failures > 0) {
            EXPECT_EQ(recorder.state(), SessionState::Recording);
            EXPECT_EQ(read_json(root / *id / kMetadataFile)["duration_ms"], 0);
        }

        if (c.video_failures == 0) {
            EXPECT_EQ(recorder.state(), SessionState::Stopped);
            auto refused = recorder.submit();
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind(), SessionError::Kind::InsufficientDisk) << refused.error().text();
            EXPECT_EQ(recorder.state(), SessionState::Stopped);
        }
        EXPECT_EQ(read_lines(root / *id / kEventsFile).size(), 0u);

        std::filesystem::remove(volume.path() / "filler");
        if (c.video_failures > 0) {
            // With room, the next stop reads the file the encoder left.
            rig.video->left_to_probe = true;
            ASSERT_TRUE(recorder.stop());
        }
        ASSERT_TRUE(recorder.submit());
        EXPECT_EQ(read_lines(root / *id / kEventsFile).size(), 3u);
        const auto metadata = read_json(root / *id / kMetadataFile);
        EXPECT_EQ(metadata["duration_ms"], 4321);
        EXPECT_EQ(metadata["dropped_events"], 0);
        EXPECT_EQ(rig.row(*id)->state, "Submitted");
        EXPECT_EQ(rig.row(*id)->duration_ms, 4321);
    }
}

}  // namespace
}  // namespace vx::session
