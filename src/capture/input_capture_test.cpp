#include "capture/input_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vx::capture {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class FixedClock final : public SessionClock {
public:
    std::uint64_t now_ms() const override { return 42; }
};

InputEvent event_of(InputEventKind kind) {
    InputEvent e;
    e.kind = std::move(kind);
    return e;
}

// A scripted feed: what it reports, the events it queues once running, then it waits for quit.
struct Script {
    enum class Start { Succeed, Fail, Vanish } start = Start::Succeed;
    std::vector<InputEvent> events;
    std::function<void()> after_first;  // runs between the first queued event and the rest
    std::atomic<int> runs{0};
    std::atomic<int> samples{0};  // foreground samples taken
    std::atomic<int> running{0};
};

class FakeHooks final : public InputHooks {
public:
    explicit FakeHooks(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    void run(HookContext context, const HookStatusReport& report) override {
        ++m_script->runs;
        switch (m_script->start) {
        case Script::Start::Fail:
            report(fail(CaptureError::permission_denied("Input hooks (SetWindowsHookEx)")));
            return;
        case Script::Start::Vanish: return;
        case Script::Start::Succeed: break;
        }
        ++m_script->running;
        {
            std::lock_guard lock(m_mutex);
            m_quit = false;
            m_active = true;
        }
        report({});
        for (std::size_t i = 0; i < m_script->events.size(); ++i) {
            enqueue_event(context, m_script->events[i]);
            if (i == 0 && m_script->after_first) m_script->after_first();
        }
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_quit; });
        m_active = false;
        --m_script->running;
    }
    void request_quit() override {
        std::lock_guard lock(m_mutex);
        if (!m_active) return;
        m_quit = true;
        m_cv.notify_all();
    }
    void forget_run() override {}

private:
    std::shared_ptr<Script> m_script;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_quit = false;
    bool m_active = false;
};

class FakeForeground final : public ForegroundProvider {
public:
    FakeForeground(std::optional<ForegroundInfo> app, std::shared_ptr<Script> script)
        : m_app(std::move(app)), m_script(std::move(script)) {}
    std::optional<ForegroundInfo> foreground_app() override {
        ++m_script->samples;
        return m_app;
    }

private:
    std::optional<ForegroundInfo> m_app;
    std::shared_ptr<Script> m_script;
};

class CountingProbe final : public PointProbe {
public:
    std::optional<A11yElement> element_at_point(double x, double y) override {
        ++calls;
        A11yElement e;
        e.role = "button";
        e.name = std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y));
        return e;
    }
    std::atomic<int> calls{0};
};

// Collects what the sink gets; can hold the pump back until released.
struct Collector {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<InputEvent> events;
    bool hold = false;
    bool holding = false;

    EventSink sink() {
        return [this](InputEvent e) {
            std::unique_lock lock(mutex);
            holding = hold;
            cv.notify_all();
            cv.wait(lock, [&] { return !hold; });
            holding = false;
            events.push_back(std::move(e));
            cv.notify_all();
        };
    }
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return events.size() >= n; });
    }
    void wait_until_holding() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
};

InputCapture::Backends fake_backends(std::shared_ptr<Script> script, std::optional<ForegroundInfo> app) {
    InputCapture::Backends backends;
    backends.hooks = [script] { return std::make_unique<FakeHooks>(script); };
    backends.foreground = [app, script] { return std::make_unique<FakeForeground>(app, script); };
    return backends;
}

TEST(InputCapture, EnqueueCountsDropsAtAFullQueue) {
    HookContext context{std::make_shared<EventQueue>(kInputQueueSlots),
                        std::make_shared<FixedClock>(),
                        std::make_shared<std::atomic<std::uint64_t>>(0),
                        std::make_shared<std::atomic<std::uint64_t>>(0),
                        1920,
                        1080};
    for (std::size_t i = 0; i < kInputQueueSlots; ++i) enqueue_event(context, event_of(MouseMove{}));
    EXPECT_EQ(context.queue->size(), 4096u);
    enqueue_event(context, event_of(MouseMove{}));
    EXPECT_EQ(*context.coalesced, 1u);
    EXPECT_EQ(*context.lost, 0u);
    enqueue_event(context, event_of(MouseDown{}));
    enqueue_event(context, event_of(KeyDown{"65", "a"}));
    enqueue_event(context, event_of(Scroll{}));
    EXPECT_EQ(*context.coalesced, 1u);
    EXPECT_EQ(*context.lost, 3u);
    // A closed queue drops silently.
    context.queue->close();
    enqueue_event(context, event_of(MouseDown{}));
    enqueue_event(context, event_of(MouseMove{}));
    EXPECT_EQ(*context.coalesced, 1u);
    EXPECT_EQ(*context.lost, 3u);
}

TEST(InputCapture, PumpAddsForegroundAndProbesOnlyPresses) {
    auto script = std::make_shared<Script>();
    script->events = {event_of(MouseMove{5, 6, 0, 0}), event_of(MouseDown{10, 20, 0, 0, MouseButton::Left}),
                      event_of(MouseUp{10, 20, 0, 0, MouseButton::Left}), event_of(KeyDown{"13", std::nullopt}),
                      event_of(Scroll{1, 1, 0, 0, 0, 1})};
    auto probe = std::make_shared<CountingProbe>();
    Collector collector;
    {
        InputCapture capture(1920, 1080, fake_backends(script, ForegroundInfo{"gedit", std::nullopt}));
        capture.with_point_probe(probe);
        ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), collector.sink()));
        collector.wait_for(5);
        while (script->samples == 0) std::this_thread::yield();
        ASSERT_TRUE(capture.stop());
        ASSERT_EQ(collector.events.size(), 5u);
        EXPECT_EQ(probe->calls, 1);
        for (std::size_t i = 0; i < collector.events.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(collector.events[i].target.has_value(), i == 1);
        }
        EXPECT_EQ(collector.events[1].target->name, "10,20");
        EXPECT_EQ(collector.events[0].kind, script->events[0].kind);
        EXPECT_EQ(collector.events[4].kind, script->events[4].kind);

        // The slot survives the stop: the next recording's events carry the app seen before.
        collector.events.clear();
        ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), collector.sink()));
        collector.wait_for(5);
        ASSERT_TRUE(capture.stop());
        for (const auto& e : collector.events) {
            ASSERT_TRUE(e.context.has_value());
            EXPECT_EQ(e.context->app, "gedit");
        }
    }
}

TEST(InputCapture, NoContextBeforeTheFirstSample) {
    auto script = std::make_shared<Script>();
    script->events = {event_of(KeyUp{"65"})};
    Collector collector;
    InputCapture capture(1920, 1080, fake_backends(script, std::nullopt));
    ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), collector.sink()));
    collector.wait_for(1);
    ASSERT_TRUE(capture.stop());
    EXPECT_FALSE(collector.events[0].context.has_value());
}

TEST(InputCapture, FailedStartsReturnTheirErrorAndLeaveNothingRunning) {
    struct Case {
        Script::Start start;
        std::string text;
    };
    const Case cases[] = {
        {Script::Start::Fail, "permission not granted: Input hooks (SetWindowsHookEx)"},
        {Script::Start::Vanish, "capture source unavailable: input hook thread exited before reporting status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto script = std::make_shared<Script>();
        script->start = c.start;
        Collector collector;
        InputCapture capture(1920, 1080, fake_backends(script, std::nullopt));
        auto started = capture.start(std::make_shared<FixedClock>(), collector.sink());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text(), c.text);
        CaptureStderr();
        EXPECT_TRUE(capture.stop());
        EXPECT_EQ(GetCapturedStderr(), "");
    }
}

TEST(InputCapture, SecondStartEndsTheFirstAndResetsCounters) {
    auto script = std::make_shared<Script>();
    Collector collector;
    InputCapture capture(1920, 1080, fake_backends(script, std::nullopt));
    // Hold the pump on the first event so the rest overflow the queue.
    for (std::size_t i = 0; i < kInputQueueSlots + 10; ++i) script->events.push_back(event_of(MouseMove{}));
    script->events.push_back(event_of(MouseDown{}));
    collector.hold = true;
    ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), collector.sink()));
    collector.wait_until_holding();
    while (capture.lost_count() == 0) std::this_thread::yield();
    EXPECT_GE(capture.coalesced_count(), 9u);
    EXPECT_EQ(capture.lost_count(), 1u);
    collector.release();

    script->events = {event_of(KeyDown{"65", "a"})};
    CaptureStderr();
    ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), collector.sink()));
    // The restart prints nothing and starts from zero.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(capture.coalesced_count(), 0u);
    EXPECT_EQ(capture.lost_count(), 0u);
    EXPECT_EQ(script->runs, 2);
    EXPECT_EQ(script->running, 1);
    ASSERT_TRUE(capture.stop());
    EXPECT_EQ(script->running, 0);
}

TEST(InputCapture, StopDeliversQueuedPressesWithoutTargetsAndReportsDrops) {
    auto script = std::make_shared<Script>();
    for (int i = 0; i < 4; ++i) script->events.push_back(event_of(MouseDown{1, 1, 0, 0, MouseButton::Left}));
    for (std::size_t i = 0; i < kInputQueueSlots; ++i) script->events.push_back(event_of(MouseMove{}));
    script->events.push_back(event_of(KeyDown{"65", "a"}));
    script->events.push_back(event_of(MouseUp{}));
    auto probe = std::make_shared<CountingProbe>();
    Collector collector;
    collector.hold = true;
    script->after_first = [&] { collector.wait_until_holding(); };
    InputCapture capture(1920, 1080, fake_backends(script, std::nullopt));
    capture.with_point_probe(probe);
    ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), collector.sink()));
    collector.wait_until_holding();  // the pump holds the first press, probed before the hold
    while (capture.lost_count() < 2) std::this_thread::yield();

    CaptureStderr();
    std::thread stopper([&] { EXPECT_TRUE(capture.stop()); });
    // Let stop set its flag before the pump goes on; it then delivers the rest unprobed.
    while (script->running != 0) std::this_thread::yield();
    collector.release();
    stopper.join();
    const std::string err = GetCapturedStderr();

    EXPECT_EQ(probe->calls, 1);
    // The held first press, then a full queue: three presses and 4093 moves.
    ASSERT_EQ(collector.events.size(), 1 + kInputQueueSlots);
    EXPECT_TRUE(collector.events[0].target.has_value());
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(collector.events[i].target.has_value());
    EXPECT_EQ(err, std::string(input_log_prefix()) + ": coalesced 3 MouseMove event(s) under backpressure\n" +
                       std::string(input_log_prefix()) +
                       ": WARNING lost 2 non-coalescible event(s) (click/key/scroll) to channel backpressure "
                       "\u2014 quorvel may be incomplete\n");
}

TEST(InputCapture, StopWithoutStartAndDestructionPrintNothing) {
    auto script = std::make_shared<Script>();
    CaptureStderr();
    {
        InputCapture idle(1920, 1080, fake_backends(script, std::nullopt));
        EXPECT_TRUE(idle.stop());
    }
    {
        // Destroyed while running, with drops counted: stops without a report.
        for (std::size_t i = 0; i < kInputQueueSlots + 3; ++i) script->events.push_back(event_of(MouseMove{}));
        Collector collector;
        collector.hold = true;
        InputCapture running(1920, 1080, fake_backends(script, std::nullopt));
        ASSERT_TRUE(running.start(std::make_shared<FixedClock>(), collector.sink()));
        collector.wait_until_holding();
        while (running.coalesced_count() == 0) std::this_thread::yield();
        collector.release();
    }
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(script->running, 0);
}

TEST(InputCapture, ASinkThatFailsOnOneEventKeepsTheRest) {
    auto script = std::make_shared<Script>();
    script->events = {event_of(KeyDown{"65", "a"}), event_of(KeyUp{"65"}), event_of(KeyDown{"66", "b"})};
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<InputEvent> delivered;
    InputCapture capture(1920, 1080, fake_backends(script, std::nullopt));
    ASSERT_TRUE(capture.start(std::make_shared<FixedClock>(), [&](InputEvent e) {
        if (std::holds_alternative<KeyUp>(e.kind)) throw std::runtime_error("disk full");
        std::lock_guard lock(mutex);
        delivered.push_back(std::move(e));
        cv.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return delivered.size() == 2; });
    }
    CaptureStderr();
    ASSERT_TRUE(capture.stop());
    GetCapturedStderr();
    EXPECT_EQ(delivered[1].kind, (InputEventKind{KeyDown{"66", "b"}}));
    EXPECT_EQ(capture.lost_count(), 1u);
}

TEST(InputCapture, AppNameIsTheLastPathPart) {
    struct Case {
        const char* path;
        const char* app;
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\notepad.exe", "notepad.exe"},
        {"/usr/bin/gedit", "gedit"},
        {"C:/Tools/app.exe", "app.exe"},
        {"C:\\Tools\\", "C:\\Tools\\"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_name_from_path(c.path), c.app) << c.path;
}

}  // namespace
}  // namespace vx::capture
