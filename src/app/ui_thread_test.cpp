// The UI thread of a real WebKitGTK window keeps running its loop while the recorder lock is held
// for seconds by the watchdog's stop (the page asking recording_state every 2 s, as the recorder
// screen does) and while the system's URL launcher hangs. Ticks posted to the UI thread every 20 ms
// show it: each is stamped when the loop runs it.
#include "app/app_test_support.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "common/testing/eventually.h"
#include "config/app_config.h"
#include "shell/app_core.h"
#include "shell/test_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace vx::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>Zelvane</title>
<script type="module" crossorigin src="/assets/ui_thread.js"></script></head><body>ui thread</body></html>
)";

constexpr const char* kScript = R"(const vx = window.__VX__;
const report = (args) => vx.invoke('test_report', args);
(async () => {
  try {
    await vx.invoke('start_recording', { name: 'held by a stop' });
    await report({ phase: 'recording' });
    // As the recorder screen does while its clock runs.
    for (;;) {
      const state = await vx.invoke('recording_state', {});
      await report({ phase: 'state', state });
      if (state === 'idle') break;
      await new Promise((r) => setTimeout(r, 2000));
    }
    const opened = await vx.invoke('open_url', { url: 'https://example.test/' }).then(() => 'ok', (e) => String(e));
    await report({ phase: 'opened', opened });
  } catch (e) {
    await report({ phase: 'failed', error: String(e) });
  }
  await vx.invoke('close_window', {});
})();
)";

// The UI thread's ticks and the page's reports, each stamped when it ran there.
struct Observed {
    std::mutex mutex;
    std::vector<Clock::time_point> ticks;
    std::vector<std::pair<Clock::time_point, ordered_json>> reports;

    std::size_t ticks_since(Clock::time_point from, Clock::time_point to = Clock::time_point::max()) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(ticks.begin(), ticks.end(), [&](auto t) { return t >= from && t <= to; }));
    }
    std::size_t states_since(Clock::time_point from, const std::string& state) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(), [&](const auto& r) {
            return r.first >= from && r.second.value("phase", "") == "state" && r.second.value("state", "") == state;
        }));
    }
    bool reported(const std::string& phase) {
        std::lock_guard lock(mutex);
        return std::any_of(reports.begin(), reports.end(),
                           [&](const auto& r) { return r.second.value("phase", "") == phase; });
    }
    // The longest time within [from, to] in which the loop ran no tick.
    std::chrono::milliseconds longest_gap(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex);
        Clock::time_point last = from;
        Clock::duration longest{};
        for (auto t : ticks) {
            if (t < from || t > to) continue;
            longest = std::max(longest, t - last);
            last = t;
        }
        longest = std::max(longest, to - last);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }
};

// Holds a gate shut for `hold` and until `ready` holds (the loop seen running meanwhile), at most
// a minute; gives when it was shut and opened.
std::pair<Clock::time_point, Clock::time_point> hold_then_open(std::promise<void>& gate, Clock::duration hold,
                                                               const std::function<bool(Clock::time_point)>& ready) {
    const auto shut = Clock::now();
    // Not checked here: a loop not seen running within the minute fails the test's checks of the ticks.
    (void)vx::testing::eventually([&] { return Clock::now() - shut >= hold && ready(shut); }, 60s, 20ms);
    const auto opened = Clock::now();
    gate.set_value();
    return {shut, opened};
}

TEST(UiThread, KeepsRunningWhileAStopHoldsTheRecorderLockAndWhileTheLauncherHangs) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop session";
    testing::HarnessOptions o;
    o.run_setup = false;  // the harness lends its parts to the real window's setup below
    testing::AppHarness parts_from(o);
    std::promise<void> encoder_done;
    parts_from.control->video_stop_gate = encoder_done.get_future().share();

    std::promise<void> launcher_done;
    std::shared_future<void> launcher_gate = launcher_done.get_future().share();
    std::atomic<int> launches{0};
    DispatcherOptions dispatch;
    dispatch.launch_url = [&](const std::string&) -> Result<void, std::string> {
        ++launches;
        launcher_gate.wait();  // a launcher that hangs, as xdg-open running the browser itself does
        return {};
    };
    dispatch.desktop_session = [] { return system::DesktopSession::X11; };
    auto dispatcher = make_invoke_handler(dispatch);

    Observed seen;
    std::atomic<bool> ticking{true};
    shell::FixtureTable files({{"/index.html", kIndex}, {"/assets/ui_thread.js", kScript}});
    auto built = shell::Shell::Builder()
                     .setup([&](shell::AppHandle& app) { return setup_with(app, parts_from.parts()); })
                     .invoke_handler([&](shell::InvokeRequest& r, std::shared_ptr<shell::Responder> responder) {
                         if (r.command != "test_report") return dispatcher(r, responder);
                         {
                             std::lock_guard lock(seen.mutex);
                             seen.reports.emplace_back(Clock::now(), r.args);
                         }
                         // The recording runs: the sessions volume runs low, and the watchdog's stop
                         // begins (its encoder slow to end).
                         if (r.args.value("phase", "") == "recording")
                             parts_from.free_bytes->store(session::kLowDiskBytes - 1);
                         responder->resolve(nullptr);
                         return true;
                     })
                     .build(*config::build_app_context(files.table));
    ASSERT_TRUE(built) << built.error().message;
    auto& shell = *built;
    const shell::AppHandle app = shell->handle();
    std::thread ticker([&] {
        while (ticking) {
            app.core()->backend().post([&] {
                std::lock_guard lock(seen.mutex);
                seen.ticks.push_back(Clock::now());
            });
            std::this_thread::sleep_for(20ms);
        }
    });
    // Shuts each gate once its hold has begun, and opens it once the loop was seen running.
    std::pair<Clock::time_point, Clock::time_point> stop_hold, launch_hold;
    // A wait that runs out is not checked here: the hold then begins anyway, and the checks of what
    // the page and the loop did during it fail.
    std::thread holder([&] {
        (void)vx::testing::eventually([&] { return parts_from.control->video_stops.load() > 0; }, 60s, 5ms);
        stop_hold = hold_then_open(encoder_done, 5s, [&](Clock::time_point from) {
            return seen.ticks_since(from) >= 25 && seen.states_since(from, "recording") >= 2;
        });
        (void)vx::testing::eventually([&] { return launches.load() > 0; }, 60s, 5ms);
        launch_hold = hold_then_open(launcher_done, 3s,
                                     [&](Clock::time_point from) { return seen.ticks_since(from) >= 25; });
    });
    EXPECT_EQ(shell->run(), 0);  // the page closes the window at its end
    holder.join();
    ticking = false;
    ticker.join();

    EXPECT_FALSE(seen.reported("failed"));
    EXPECT_TRUE(seen.reported("opened"));
    // While the watchdog's stop held the lock, the page was answered "recording" (twice at least,
    // at its 2 s pace) and the loop ran its ticks; the same while the launcher hung.
    EXPECT_GE(seen.states_since(stop_hold.first, "recording"), 2u);
    EXPECT_GE(seen.ticks_since(stop_hold.first, stop_hold.second), 25u);
    EXPECT_GE(seen.ticks_since(launch_hold.first, launch_hold.second), 25u);
    const auto stop_gap = seen.longest_gap(stop_hold.first, stop_hold.second);
    const auto launch_gap = seen.longest_gap(launch_hold.first, launch_hold.second);
    std::cerr << "longest gap between two UI-thread ticks: " << stop_gap.count() << " ms while a stop held the "
              << "recorder lock for "
              << std::chrono::duration_cast<std::chrono::milliseconds>(stop_hold.second - stop_hold.first).count()
              << " ms; " << launch_gap.count() << " ms while the launcher hung for "
              << std::chrono::duration_cast<std::chrono::milliseconds>(launch_hold.second - launch_hold.first).count()
              << " ms\n";
}

}  // namespace
}  // namespace vx::app
