#ifndef __linux__
#error "Linux back end"
#endif

#include "session/snapshot_poller.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace vx::session {
namespace {

using namespace std::chrono_literals;

// A snapshot every time it is asked.
class EverySnapshot final : public capture::SnapshotSource {
public:
    explicit EverySnapshot(std::shared_ptr<std::atomic<int>> calls) : m_calls(std::move(calls)) {}
    void set_clock(capture::SharedClock) override {}
    Result<std::optional<json>, capture::CaptureError> snapshot() override {
        return std::optional<json>(json{{"t_ms", (*m_calls)++}});
    }

private:
    std::shared_ptr<std::atomic<int>> m_calls;
};

// /dev/full refuses every write, as a full sessions volume does: the poller says so once for
// the whole run, not once a snapshot.
TEST(SnapshotPoller, LogsTheFirstFailedWriteOfARunOnly) {
    vx::testing::LogCapture log("info");
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<capture::SnapshotSource> slot = std::make_unique<EverySnapshot>(calls);
    std::optional<SnapshotPoller> poller;
    auto spawned = spawn_snapshot_poller(slot, poller, "/dev/full", capture::SessionClock::start_new(),
                                         PollerTiming{1ms, 1ms}, "test-poller");
    ASSERT_TRUE(spawned) << spawned.error().message;
    ASSERT_EQ(*spawned, PollerSpawn::Started);
    ASSERT_TRUE(vx::testing::eventually([&] { return *calls >= 5; }));
    EXPECT_NE(poller->stop(), nullptr);
    log.stop();
    EXPECT_EQ(log.count("snapshot write failed"), 1) << log.text();
    EXPECT_TRUE(log.contains("No space left on device")) << log.text();
    EXPECT_FALSE(log.contains("snapshot writes recovered")) << log.text();
}

}  // namespace
}  // namespace vx::session
