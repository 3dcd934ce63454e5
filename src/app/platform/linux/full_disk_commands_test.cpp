// The recording commands on a data folder whose volume fills: a real size-limited file system
// made by the test, the program's own store and sessions on it.

#include "app/app_test_support.h"
#include "capture/platform/linux/small_volume.h"
#include "common/json.h"
#include "common/testing/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vx::app {
namespace {

using testing::AppHarness;
using testing::HarnessOptions;
using testing::query_text;

// A stop that fails on a full disk leaves the session Stopped, which is no running recording; the
// page keeps its Stop after a failed one, and every press either fails (while the disk is full) or
// submits the session, never a dead end.
TEST(FullDiskCommands, AStopThatFailsOnAFullDiskLeavesStopToFinishIt) {
    capture::testing::SmallVolume volume(8u << 20);
    if (!volume.mounted()) GTEST_SKIP() << "no size-limited volume: " << volume.reason();
    HarnessOptions options;
    options.data_dir = volume.path() / "com.zelvane.vistrel";
    AppHarness h(options);
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    // The typed key reaches "events.jsonl" at the disk watchdog's next flush; a key still in
    // memory when the disk fills is lost (and counted), which is not what this test is about.
    const auto events = h.state()->sessions_dir / id / "events.jsonl";
    const bool written = vx::testing::eventually([&] {
        std::error_code size_error;
        return std::filesystem::file_size(events, size_error) > 0 && !size_error;
    });
    ASSERT_TRUE(written) << "the typed key never reached " << events;

    // The first stop fails in the encoder: still recording.
    h.control->video_stop_failure = capture::CaptureError::other("encoder did not finish");
    EXPECT_EQ(h.error("stop_recording"), "encoder did not finish");
    EXPECT_EQ(h.ok("recording_state"), "recording");

    // The second finds the disk full: the session is stopped, but neither its row nor its final
    // metadata can be written. Reported, never success.
    volume.fill("filler");
    const std::string told =
        "Could not stop the recording: the disk that holds your recordings is full. Free up space on it, then press "
        "Stop again to save the recording and submit it for upload.";
    EXPECT_EQ(h.error("stop_recording"), told);
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(h.error("stop_recording"), told);
    EXPECT_EQ(h.ok("recording_state"), "idle");

    // With room again the next Stop submits it, final metadata and all.
    std::filesystem::remove(volume.path() / "filler");
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(query_text(h.db(), "SELECT id || '|' || state FROM sessions"), id + "|Submitted");
    auto metadata = parse_json(testing::read_file(h.state()->sessions_dir / id / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["duration_ms"], 1000);
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "4");
    // Each job is as long as its file is now: the final metadata was written before it was
    // planned, so no job would send a prefix of it.
    const std::string jobs = query_text(h.db(), "SELECT local_path || '|' || total_bytes FROM upload_jobs ORDER BY id");
    std::size_t rows = 0;
    for (std::size_t at = 0; at < jobs.size();) {
        const std::size_t end = std::min(jobs.find('\n', at), jobs.size());
        const std::string line = jobs.substr(at, end - at);
        const std::size_t bar = line.rfind('|');
        ASSERT_NE(bar, std::string::npos) << line;
        EXPECT_EQ(std::to_string(std::filesystem::file_size(line.substr(0, bar))), line.substr(bar + 1)) << line;
        ++rows;
        at = end + 1;
    }
    EXPECT_EQ(rows, 4u);

    // And the program records again.
    auto second = h.ok("start_recording", {{"name", "y"}}).get<std::string>();
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + second + "'"), "Submitted");
}

}  // namespace
}  // namespace vx::app
