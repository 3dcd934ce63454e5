// Shutdown on window destruction with a fake upload worker.
#include "app/shutdown.h"
#include "app/app_test_support.h"
#include "common/json.h"
#include "common/testing/eventually.h"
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
        auto rx = std::make_shared<ShutdownReceiver>(state->shutdown.subscribe());
        auto t = spawn_thread("vx-upload-worker", [rx] {
            while (!rx->get()) rx->wait_for_change();
        });
        **state->upload_worker.lock() = std::move(*t);
    }
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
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
        shutdown_on_destroy(f.state, e);
    EXPECT_FALSE(f.state->shutdown.get());
    EXPECT_TRUE((*f.state->upload_worker.lock())->has_value());
    shutdown_on_destroy(f.state, WindowEvent::Destroyed);
    EXPECT_TRUE(f.state->shutdown.get());
    EXPECT_FALSE((*f.state->upload_worker.lock())->has_value());
    EXPECT_EQ(f.warnings(), 0);
}

TEST(Shutdown, AWorkerThatDoesNotEndGetsTheWarningAndIsLeft) {
    Fixture f;
    BusyWorker worker;
    **f.state->upload_worker.lock() = worker.start();
    shutdown_on_destroy(f.state, WindowEvent::Destroyed, 50ms);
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
    **f.state->upload_worker.lock() = worker.start();
    shutdown_on_destroy(f.state, WindowEvent::Destroyed, 1000ms);
    EXPECT_NE(f.logs.text().find("upload worker did not wind down within 1s on shutdown; leaving it to be reaped (its "
                                 "in-flight part resumes next launch)"),
              std::string::npos)
        << f.logs.text();
    worker.finish();
}

TEST(Shutdown, NothingToJoin) {
    {
        Fixture f;  // the worker could not be started
        shutdown_on_destroy(f.state, WindowEvent::Destroyed);
        EXPECT_EQ(f.warnings(), 0);
    }
    {
        Fixture f;  // a worker that already ended on its own (its store could not be opened)
        auto t = spawn_thread("vx-upload-worker", [] {});
        **f.state->upload_worker.lock() = std::move(*t);
        shutdown_on_destroy(f.state, WindowEvent::Destroyed);
        EXPECT_EQ(f.warnings(), 0);
    }
    {
        Fixture f;  // a worker that ended by an exception counts as ended
        auto t = spawn_thread("vx-upload-worker", [] { throw std::runtime_error("worker failed"); });
        **f.state->upload_worker.lock() = std::move(*t);
        shutdown_on_destroy(f.state, WindowEvent::Destroyed);
        EXPECT_EQ(f.warnings(), 0);
    }
    // No state registered (setup never finished): nothing happens.
    shutdown_on_destroy(nullptr, WindowEvent::Destroyed);
}

TEST(Shutdown, APoisonedSlotSkipsTheJoin) {
    Fixture f;
    BusyWorker worker;
    **f.state->upload_worker.lock() = worker.start();
    try {
        auto guard = f.state->upload_worker.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto rx = f.state->shutdown.subscribe();
    shutdown_on_destroy(f.state, WindowEvent::Destroyed, 10s);  // returns at once: nothing is waited for
    EXPECT_TRUE(rx.get());
    EXPECT_EQ(f.warnings(), 0);
    worker.finish();
}

TEST(Shutdown, WithoutReceiversTheSignalStaysFalseButTheJoinHappens) {
    Fixture f;
    auto t = spawn_thread("vx-upload-worker", [] {});
    **f.state->upload_worker.lock() = std::move(*t);
    shutdown_on_destroy(f.state, WindowEvent::Destroyed);
    EXPECT_FALSE(f.state->shutdown.get());
    EXPECT_FALSE((*f.state->upload_worker.lock())->has_value());
}

// The window closed during a recording: the recording is stopped and submitted as Stop would, before
// the process may end, and the program's threads are told to stop first.
TEST(Shutdown, ARecordingStillRunningIsStoppedAndSubmitted) {
    vx::testing::LogCapture logs{"info"};
    testing::AppHarness h;
    const std::string id = h.ok("start_recording", {{"name", "left running"}}).get<std::string>();
    auto rx = h.state()->shutdown.subscribe();
    shutdown_on_destroy(h.state(), WindowEvent::Destroyed);
    EXPECT_TRUE(rx.get());
    EXPECT_EQ(testing::query_text(h.db(), "SELECT state || '|' || duration_ms FROM sessions"), "Submitted|1000");
    EXPECT_EQ(testing::query_text(h.db(),
                                  "SELECT group_concat(file_name) FROM (SELECT file_name FROM upload_jobs "
                                  "WHERE status = 'pending' ORDER BY id)"),
              "video.mp4,events.jsonl,metadata.json,audio.flac");
    auto metadata = parse_json(testing::read_file(h.state()->sessions_dir / id / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["duration_ms"], 1000);
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(logs.count("window closed during a recording; stopping and submitting it"), 1) << logs.text();
    EXPECT_EQ(logs.count(" WARN "), 0) << logs.text();

    // Nothing to stop: a second destruction, and an idle recorder, change nothing.
    shutdown_on_destroy(h.state(), WindowEvent::Destroyed);
    EXPECT_EQ(testing::query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "4");
    EXPECT_EQ(logs.count("window closed during a recording"), 1);
}

// A session a failed submit left Stopped is submitted too.
TEST(Shutdown, AStoppedSessionIsSubmitted) {
    testing::HarnessOptions o;
    o.env = {{"VX_BACKEND_TOKEN", "tok"}};
    testing::AppHarness h(o);
    h.ok("start_recording", {{"name", "stopped"}});
    EXPECT_FALSE(h.error("stop_recording").empty());  // no user to key the uploads by
    EXPECT_EQ(testing::query_text(h.db(), "SELECT state FROM sessions"), "Stopped");
    auth::set_sign_in_state(*h.state()->auth, store::UserProfile{"user-ada", "ada@example.org", std::nullopt});
    shutdown_on_destroy(h.state(), WindowEvent::Destroyed);
    EXPECT_EQ(testing::query_text(h.db(), "SELECT state FROM sessions"), "Submitted");
    EXPECT_EQ(testing::query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE key LIKE 'sessions/user-ada/%'"),
              "4");
}

// A stop that outlasts its budget is left to finish on its own thread: shutdown goes on (the process
// would end here) with one warning; given the time, the stop still completes its work.
TEST(Shutdown, AStopThatOverrunsItsBudgetIsLeftAndSaysSo) {
    vx::testing::LogCapture logs{"info"};
    testing::AppHarness h;
    h.ok("start_recording", {{"name", "slow encoder"}});
    std::promise<void> encoder_done;
    h.control->video_stop_gate = encoder_done.get_future().share();
    shutdown_on_destroy(h.state(), WindowEvent::Destroyed, kWorkerWindDown, 100ms);
    EXPECT_EQ(logs.count("the recording did not stop within 100ms on shutdown; the next start finishes it"), 1)
        << logs.text();
    EXPECT_EQ(testing::query_text(h.db(), "SELECT state FROM sessions"), "Recording");
    encoder_done.set_value();
    EXPECT_TRUE(vx::testing::eventually(
        [&] { return testing::query_text(h.db(), "SELECT state FROM sessions") == "Submitted"; }));
    // The stop's thread lets go of the recorder once the submit is done.
    EXPECT_TRUE(vx::testing::eventually([&] { return h.ok("recording_state") == "idle"; }));
}

// The window closed before the encoder wrote a frame: the first stop finds no readable video and
// leaves the recording running; the shutdown stops it again, which finishes the session without its
// video, and submits it, as the user's second Stop would.
TEST(Shutdown, ARecordingWithNoVideoYetIsFinishedAndSubmitted) {
    vx::testing::LogCapture logs{"info"};
    testing::AppHarness h;
    const std::string id = h.ok("start_recording", {{"name", "closed at once"}}).get<std::string>();
    h.control->video_stop_failure = capture::CaptureError::unavailable("no readable video at video.mp4");
    h.control->video_stop_keeps_failing = true;
    shutdown_on_destroy(h.state(), WindowEvent::Destroyed);
    EXPECT_EQ(testing::query_text(h.db(), "SELECT state || '|' || duration_ms FROM sessions"), "Submitted|0");
    EXPECT_NE(testing::query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE session_id = '" + id + "'"), "0");
    EXPECT_EQ(h.control->video_stops.load(), 2);
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(logs.count("stopping it without its video"), 1) << logs.text();
    EXPECT_EQ(logs.count("could not stop and submit the recording on shutdown"), 0) << logs.text();
}

// A stop that outlasts its budget and then the shell itself: the shell, its registry and its pool
// are destroyed while the stop still waits for the encoder, and the stop then finishes on state it
// shares (the sanitizer build reports any use of what was freed). Meanwhile the volume runs low, so
// the watchdog of the recording asks for its stop with no shell left to run it.
TEST(Shutdown, AStopStillRunningAfterTheShellIsGoneFinishesOnLiveState) {
    vx::testing::LogCapture logs{"info"};
    testing::Scratch kept;  // the data folder, which outlives the harness
    testing::HarnessOptions o;
    o.data_dir = kept.path() / "data";
    auto h = std::make_unique<testing::AppHarness>(o);
    h->ok("start_recording", {{"name", "encoder never ends"}});
    std::promise<void> encoder_done;
    h->control->video_stop_gate = encoder_done.get_future().share();
    const std::shared_ptr<testing::CaptureControl> control = h->control;
    const auto free_bytes = h->free_bytes;
    const std::filesystem::path db = h->db();
    std::weak_ptr<AppState> left = h->state();

    shutdown_on_destroy(h->state(), WindowEvent::Destroyed, kWorkerWindDown, 100ms);
    EXPECT_EQ(logs.count("did not stop within 100ms on shutdown"), 1) << logs.text();
    h.reset();
    EXPECT_FALSE(left.expired()) << "the stop's thread no longer holds the state";
    EXPECT_EQ(control->video_stops.load(), 1);
    free_bytes->store(session::kLowDiskBytes - 1);  // low, with room left to finish the session

    encoder_done.set_value();
    EXPECT_TRUE(vx::testing::eventually([&] { return left.expired(); }));
    EXPECT_EQ(testing::query_text(db, "SELECT state FROM sessions"), "Submitted");
    EXPECT_EQ(logs.count("could not stop and submit"), 0) << logs.text();
}

}  // namespace
}  // namespace vx::app
