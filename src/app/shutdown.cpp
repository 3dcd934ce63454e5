#include "app/shutdown.h"

#include "common/log.h"

#include <future>
#include <thread>

namespace vx::app {
namespace {

std::string seconds_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
    return std::to_string(wait.count()) + "ms";
}

}  // namespace

void on_window_destroyed(shell::AppHandle& app, shell::Window&, shell::WindowEvent event) {
    if (event != shell::WindowEvent::Destroyed) return;
    auto state = app.state<AppState>();
    shutdown_on_destroy(state.get(), event);
}

void shutdown_on_destroy(AppState* state, shell::WindowEvent event, std::chrono::milliseconds wait) {
    if (event != shell::WindowEvent::Destroyed || state == nullptr) return;
    // send() stores nothing when no receiver is left.
    state->shutdown.send(true);

    std::optional<Thread> worker;
    {
        auto slot = state->upload_worker.lock();
        if (!slot) return;  // poisoned: no join, no wait
        worker = std::move(**slot);
        (*slot)->reset();
    }
    if (!worker || !worker->joinable()) return;

    auto report = std::make_shared<std::promise<void>>();
    auto reported = report->get_future();
    try {
        // The only thread that joins the worker; the main thread only waits for its report.
        std::thread([worker = std::move(*worker), report]() mutable {
            try {
                (void)worker.join();  // a worker that failed counts as ended
                report->set_value();
            } catch (...) {
            }
        }).detach();
    } catch (const std::exception& error) {
        log::warn("vistrel_app_lib", "could not start the thread that joins the upload worker",
                  {{"error", error.what()}});
        return;
    }
    bool ended = false;
    if (reported.wait_for(wait) == std::future_status::ready) {
        try {
            reported.get();
            ended = true;
        } catch (...) {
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
