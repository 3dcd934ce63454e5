#include "app/shutdown.h"

#include "app/commands.h"
#include "common/log.h"
#include "common/thread.h"

#include <functional>
#include <future>
#include <optional>

namespace vx::app {
namespace {

std::string seconds_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
    return std::to_string(wait.count()) + "ms";
}

// Stop's whole path for a recording the window leaves behind: Recorder::stop, then the submit.
// A session already Stopped (a submit that failed earlier) is submitted again. A first stop that
// finds no usable video (the window closed before the encoder wrote a frame, or an encoder that
// failed) leaves the recording running; the second stop finishes the session without its video,
// as the user's second Stop would, so the session is submitted rather than left to the next start.
void stop_recording_on_shutdown(AppState& state) {
    const auto recording = [&state] {
        auto slot = state.recorder.lock();
        return slot && slot->get() && slot->get()->state() == session::SessionState::Recording;
    };
    {
        auto slot = state.recorder.lock();
        if (!slot || !slot->get()) return;
        const session::SessionState current = slot->get()->state();
        if (current != session::SessionState::Recording && current != session::SessionState::Stopped &&
            current != session::SessionState::Reviewing)
            return;
    }
    log::info("vistrel_app_lib", "window closed during a recording; stopping and submitting it");
    auto finished = stop_recording_body(state);
    if (!finished && recording()) {
        log::warn("vistrel_app_lib", "the recording's first stop on shutdown failed; stopping it without its video",
                  {{"error", finished.error()}});
        finished = stop_recording_body(state);
    }
    if (!finished)
        log::error("vistrel_app_lib", "could not stop and submit the recording on shutdown",
                   {{"error", finished.error()}});
}

// Runs `body` on a detached thread called `name` and gives the future its end makes ready;
// nothing, said in a warning, when the thread that `does` it cannot start.
std::optional<std::future<void>> start_detached(const char* name, const char* does, std::function<void()> body) {
    auto report = std::make_shared<std::promise<void>>();
    auto reported = report->get_future();
    auto spawned = spawn_thread(name, [body = std::move(body), report] {
        body();
        report->set_value();
    });
    if (!spawned) {
        log::warn("vistrel_app_lib", fmt::format("could not start the thread that {}", does),
                  {{"error", spawned.error().message}});
        return std::nullopt;
    }
    spawned->detach();
    return reported;
}

// The stop runs on a thread of its own so that a stop that hangs cannot hold the process: after
// `budget` shutdown goes on without it and the process ends. A session cut off that way stays
// Recording or Stopped in the store, with what its files hold, and the next start finalises it
// (as it does when the thread cannot start). Within the budget the stop is always let finish,
// since the files must be closed whole. The thread owns a share of the state: when the shell and
// its registry are gone before the stop ends, the state it works on is not.
void finish_recording(std::shared_ptr<AppState> state, std::chrono::milliseconds budget) {
    auto stopped = start_detached("vx-stop-at-exit", "stops the recording", [state = std::move(state)] {
        try {
            stop_recording_on_shutdown(*state);
        } catch (const std::exception& error) {
            log::error("vistrel_app_lib", "recording stop on shutdown failed", {{"error", error.what()}});
        } catch (...) {
            log::error("vistrel_app_lib", "recording stop on shutdown failed", {{"error", "unknown failure"}});
        }
    });
    if (stopped && stopped->wait_for(budget) != std::future_status::ready)
        log::warn("vistrel_app_lib",
                  fmt::format("the recording did not stop within {} on shutdown; the next start finishes it",
                              seconds_text(budget)));
}

}  // namespace

void on_window_destroyed(shell::AppHandle& app, shell::Window&, shell::WindowEvent event) {
    if (event != shell::WindowEvent::Destroyed) return;
    shutdown_on_destroy(app.state<AppState>(), event);
}

void shutdown_on_destroy(const std::shared_ptr<AppState>& state, shell::WindowEvent event,
                         std::chrono::milliseconds wait, std::chrono::milliseconds stop_budget) {
    if (event != shell::WindowEvent::Destroyed || state == nullptr) return;
    // Sent first, so the worker winds down while the recording stops; the jobs the submit queues
    // are sent at the next start. Nothing is stored when no receiver is left.
    if (!state->shutdown.send(true)) log::debug("vistrel_app_lib", "shutdown: no thread was left to tell");
    finish_recording(state, stop_budget);

    std::optional<Thread> worker;
    {
        auto slot = state->upload_worker.lock();
        if (!slot) return;  // poisoned: no join, no wait
        worker = std::move(**slot);
        (*slot)->reset();
    }
    if (!worker || !worker->joinable()) return;

    // The only thread that joins the worker; the main thread only waits for its end. The worker
    // is held through a shared pointer, as the body must be copyable.
    auto joined = std::make_shared<Thread>(std::move(*worker));
    auto reported = start_detached("vx-join-uploads", "joins the upload worker", [joined] {
        (void)joined->join();  // a worker that failed counts as ended (its thread logged why)
    });
    if (!reported) return;
    bool ended = false;
    if (reported->wait_for(wait) == std::future_status::ready) {
        try {
            reported->get();
            ended = true;
        } catch (const std::future_error&) {
            ended = false;  // the joining thread ended without reporting
        }
    }
    if (!ended) {
        log::warn("vistrel_app_lib",
                  fmt::format("upload worker did not wind down within {} on shutdown; leaving it to be reaped (its "
                              "in-flight part resumes next launch)",
                              seconds_text(wait)));
    }
}

}  // namespace vx::app
