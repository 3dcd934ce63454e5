#pragma once

// An in-process back end for tests: no display, no web view. Posted tasks run when the test calls
// run_pending() (the test's thread plays the main thread); windows record what was asked of them
// and the scripts sent to their page, from which the delivered answers can be read back.

#include "shell/app_core.h"
#include "shell/shell.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vx::shell {

struct Delivery {
    std::uint64_t id;
    ordered_json payload;
};

class FakeBackend;

class FakeWindow : public Window, public std::enable_shared_from_this<FakeWindow> {
public:
    FakeWindow(FakeBackend* backend, config::MainWindowConfig config);
    std::string label() const override { return m_config.label; }
    Result<void, ShellError> set_inner_size(double width, double height) override;
    Result<void, ShellError> close() override;
    Result<void, ShellError> start_dragging() override;
    Result<void, ShellError> toggle_maximize() override;
    Result<void, ShellError> unminimize() override;
    Result<void, ShellError> set_focus() override;
    WindowInfo info() const override;
    void evaluate_script(const std::string& script) override;

    // What the page would receive, in order.
    std::vector<Delivery> deliveries() const;
    std::vector<std::string> operations() const;
    // Sends a message as the page would (main thread).
    void page_message(const std::string& text, bool local = true);
    // Destroys the window as the user closing it would.
    void destroy();
    // Called on the main thread with each delivery as it reaches the page.
    std::function<void(const Delivery&)> on_delivery;
    // Failure injection: close() fails with this text (set before the window is used).
    std::optional<std::string> fail_close;

private:
    // Notes an operation that only the test reads back.
    Result<void, ShellError> record(std::string operation);

    FakeBackend* m_backend;
    config::MainWindowConfig m_config;
    mutable std::mutex m_mutex;
    double m_width, m_height;
    std::vector<std::string> m_scripts;
    std::vector<std::string> m_ops;
    bool m_destroyed = false;
};

class FakeBackend : public Backend {
public:
    FakeBackend();
    void attach(AppCore* core) override { m_core = core; }
    Result<void, ShellError> init() override;
    Result<std::shared_ptr<Window>, ShellError> create_window(const config::MainWindowConfig& config) override;
    void post(std::function<void()> task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }
    void run_loop() override;
    void quit() override;

    // Runs the posted tasks (and those they post) until none is left.
    void run_pending();
    // Runs posted tasks until `done` holds, waiting for tasks posted from other threads.
    void run_until(const std::function<bool()>& done);

    AppCore* core() const { return m_core; }
    std::shared_ptr<FakeWindow> window(const std::string& label = "main") const;
    bool quit_called() const { return m_quit; }

    // Failure injection.
    std::optional<std::string> fail_init;
    std::optional<std::string> fail_window;

private:
    AppCore* m_core = nullptr;
    std::thread::id m_main;
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    bool m_quit = false;
};

}  // namespace vx::shell
