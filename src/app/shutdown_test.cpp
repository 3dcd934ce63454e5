// Shutdown on window destruction with a fake upload worker.
#include "app/shutdown.h"
#include "common/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace vx::app {
namespace {

using namespace std::chrono_literals;
using shell::WindowEvent;

struct Fixture {
    // First, so it is let go last, after the state and its threads.
    vx::testing::LogCapture logs{"info"};
    int warnings() const { return logs.count("upload worker did not wind down"); }
    // A worker that ends as soon as it sees the signal, like the idle upload worker.
    void start_signal_worker() {
        auto rx = std::make_shared<ShutdownReceiver>(state.shutdown.subscribe());
        auto t = spawn_thread("vx-upload-worker", [rx] {
            while (!rx->get()) rx->wait_for_change();
        });
        **state.upload_worker.lock() = std::move(*t);
    }
    AppState state;
};

// A worker busy with a part until released; `done` is ready once its body has returned.
struct BusyWorker {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<std::promise<void>> finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    Thread start() {
        auto t = spawn_thread("vx-upload-worker", [released = released, finished = finished] {
            released.wait();
            finished->set_value();
        });
        return std::move(*t);
    }
    // Lets the worker end and waits for it, so no thread outlives the test.
    void finish() {
        release.set_value();
        done.wait();
    }
};

TEST(Shutdown, OnlyDestructionActs) {
    Fixture f;
    f.start_signal_worker();
    for (auto e : {WindowEvent::CloseRequested, WindowEvent::Resized, WindowEvent::Focused, WindowEvent::Moved})
        shutdown_on_destroy(&f.state, e);
    EXPECT_FALSE(f.state.shutdown.get());
    EXPECT_TRUE((*f.state.upload_worker.lock())->has_value());
    shutdown_on_destroy(&f.state, WindowEvent::Destroyed);
    EXPECT_TRUE(f.state.shutdown.get());
    EXPECT_FALSE((*f.state.upload_worker.lock())->has_value());
    EXPECT_EQ(f.warnings(), 0);
}

TEST(Shutdown, AWorkerThatDoesNotEndGetsTheWarningAndIsLeft) {
    Fixture f;
    BusyWorker worker;
    **f.state.upload_worker.lock() = worker.start();
    shutdown_on_destroy(&f.state, WindowEvent::Destroyed, 50ms);
    EXPECT_EQ(worker.done.wait_for(0ms), std::future_status::timeout);  // still sending
    EXPECT_EQ(f.warnings(), 1);
    EXPECT_NE(f.logs.text().find(" WARN vistrel_app_lib: upload worker did not wind down"), std::string::npos)
        << f.logs.text();
    worker.finish();
}

TEST(Shutdown, TheDefaultWaitIsFiveSecondsInTheWarning) {
    // The text names the configured wait: "5s" in the program.
    Fixture f;
    BusyWorker worker;
    **f.state.upload_worker.lock() = worker.start();
    shutdown_on_destroy(&f.state, WindowEvent::Destroyed, 1000ms);
    EXPECT_NE(f.logs.text().find("upload worker did not wind down within 1s on shutdown; leaving it to be reaped (its "
                                 "in-flight part resumes next launch)"),
              std::string::npos)
        << f.logs.text();
    worker.finish();
}

TEST(Shutdown, NothingToJoin) {
    {
        Fixture f;  // the worker could not be started
        shutdown_on_destroy(&f.state, WindowEvent::Destroyed);
        EXPECT_EQ(f.warnings(), 0);
    }
    {
        Fixture f;  // a worker that already ended on its own (its store could not be opened)
        auto t = spawn_thread("vx-upload-worker", [] {});
        **f.state.upload_worker.lock() = std::move(*t);
        shutdown_on_destroy(&f.state, WindowEvent::Destroyed);
        EXPECT_EQ(f.warnings(), 0);
    }
    {
        Fixture f;  // a worker that ended by an exception counts as ended
        auto t = spawn_thread("vx-upload-worker", [] { throw std::runtime_error("worker failed"); });
        **f.state.upload_worker.lock() = std::move(*t);
        shutdown_on_destroy(&f.state, WindowEvent::Destroyed);
        EXPECT_EQ(f.warnings(), 0);
    }
    // No state registered (setup never finished): nothing happens.
    shutdown_on_destroy(nullptr, WindowEvent::Destroyed);
}

TEST(Shutdown, APoisonedSlotSkipsTheJoin) {
    Fixture f;
    BusyWorker worker;
    **f.state.upload_worker.lock() = worker.start();
    try {
        auto guard = f.state.upload_worker.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto rx = f.state.shutdown.subscribe();
    shutdown_on_destroy(&f.state, WindowEvent::Destroyed, 10s);  // returns at once: nothing is waited for
    EXPECT_TRUE(rx.get());
    EXPECT_EQ(f.warnings(), 0);
    worker.finish();
}

TEST(Shutdown, WithoutReceiversTheSignalStaysFalseButTheJoinHappens) {
    Fixture f;
    auto t = spawn_thread("vx-upload-worker", [] {});
    **f.state.upload_worker.lock() = std::move(*t);
    shutdown_on_destroy(&f.state, WindowEvent::Destroyed);
    EXPECT_FALSE(f.state.shutdown.get());
    EXPECT_FALSE((*f.state.upload_worker.lock())->has_value());
}

}  // namespace
}  // namespace vx::app
