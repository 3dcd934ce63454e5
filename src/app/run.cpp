#include "app/run.h"

#include "app/broken_pipes.h"
#include "app/data_folder.h"
#include "app/dispatcher.h"
#include "app/log_target.h"
#include "app/message_dialog.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/startup_failure.h"
#include "app/stop_signals.h"
#include "capture/a11y_switch.h"
#include "common/env.h"
#include "common/log.h"
#include "common/thread.h"
#include "config/app_config.h"
#include "shell/builtins.h"
#include "shell/updater.h"

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

namespace vx::app {

namespace {

// The logger from VX_LOG and NO_COLOR. A VX_LOG that is not a filter leaves the default one, and
// says so, so that a mistyped setting is not taken for a program with nothing to tell.
void init_logging() {
    // False when a logger was installed before: that one stays, and the variables are its business.
    if (!log::init_from_environment()) return;
    const std::optional<std::string> filter = env_var(log::kFilterVariable);
    if (filter && !log::Filter::parse(*filter))
        log::warn(kAppLogTarget, "VX_LOG is not a log filter; the default filter is used",
                  {{"value", *filter}, {"default", log::kDefaultDirectives}});
}

}  // namespace

int run() {
    init_logging();
    ignore_broken_pipes();
    // Recording needs no transfer, so the program goes on; a transfer that fails for it says so.
    if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        log::error(kAppLogTarget, "curl_global_init failed; sign-in, uploads and updates may not work",
                   {{"error", curl_easy_strerror(code)}});

    // The context is built on a thread of its own with a large stack, then joined.
    std::optional<Result<config::AppContext, config::ConfigError>> built;
    auto thread = spawn_thread(
        "vx-build-app-context", [&] { built = config::build_app_context(config::embedded_assets()); }, 8u << 20);
    if (!thread) {
        std::cerr << "unable to create thread with 8MiB stack" << std::endl;
        return kStartupFailureStatus;
    }
    if (!thread->join() || !built || !*built)
        return report_startup_failure(context_not_built(built && !*built ? built->error().message : std::string()));

    shell::Shell::Builder builder;
    builder.plugin(shell::make_updater_plugin(config::default_updater_settings()))
        .plugin(shell::make_process_plugin())
        // What a closed window does to a recording, the upload worker and the process:
        // app/shutdown.h.
        .on_window_event(&on_window_destroyed)
        .invoke_handler(make_invoke_handler());
    return run_on_data_folder(builder, std::move(**built));
}

namespace {

// A termination signal before the event loop runs ends start-up where it is: the dialog being
// shown is closed (its failure's status stands) and nothing more is made. Once the loop runs, a
// signal closes the window instead.
class StartupStop {
public:
    void request() {
        std::function<void()> running;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_requested = true;
            running = m_running;
        }
        if (running) {
            running();
            return;
        }
        dismiss_message_dialogs();
    }
    bool requested() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_requested;
    }
    // Later requests run `running`; false, and nothing handed over, when one came already.
    bool hand_over(std::function<void()> running) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_requested) return false;
        m_running = std::move(running);
        return true;
    }
    // After the event loop: a request has nothing left to close.
    void ended() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requested = true;
        m_running = [] {};
    }

private:
    std::mutex m_mutex;
    bool m_requested = false;
    std::function<void()> m_running;
};

// The exit status of a program that a signal ended before its window was made, as when a signal
// closes the window.
constexpr int kStoppedBeforeTheWindow = 0;

// Builds the shell from `builder` and runs it; `before_window`, when given, runs in between and
// ends the program instead with the exit status it gives.
int build_and_run(shell::Shell::Builder& builder, config::AppContext context, std::unique_ptr<shell::Backend> backend,
                  const std::function<std::optional<int>()>& before_window) {
    // Handled from the start, so that no signal ends the program by its default action once the
    // accessibility switch is changed. A log-out, `kill` or Ctrl+C closes the window once there is
    // one, which runs the shutdown a closed window runs.
    auto stop = std::make_shared<StartupStop>();
    auto signals = StopSignals::install([stop] { stop->request(); });
    if (!signals)
        log::warn("vistrel_app_lib", "termination signals end the program without its shutdown",
                  {{"error", signals.error()}});
    // On while the window is open, so applications started meanwhile expose their accessibility
    // trees; put back when the window has closed, and before a restart, which never returns here.
    // Turned on only once start-up has found its data folder, so a start-up dialog or a wait on a
    // locked database never leaves it changed, whatever ends the program then.
    std::optional<capture::AccessibilitySwitch> accessibility;
    builder.before_restart([&accessibility] {
        if (accessibility) accessibility->restore();
    });
    const auto stopped = [&stop] {
        if (!stop->requested()) return false;
        log::info("vistrel_app_lib", "start-up ended by a termination signal");
        return true;
    };
    if (stopped()) return kStoppedBeforeTheWindow;
    auto shell = builder.build(std::move(context), std::move(backend));
    if (!shell) return report_startup_failure(shell_not_built(shell.error().message));
    if (stopped()) return kStoppedBeforeTheWindow;
    if (before_window) {
        if (auto status = before_window()) return *status;
    }
    if (stopped()) return kStoppedBeforeTheWindow;
    accessibility.emplace(capture::AccessibilitySwitch::turn_on());
    const shell::AppHandle app = (*shell)->handle();
    if (!stop->hand_over([app] { app.exit(0); }) && stopped()) return kStoppedBeforeTheWindow;
    const int status = (*shell)->run();
    stop->ended();
    return status;
}

}  // namespace

int run_shell(shell::Shell::Builder& builder, config::AppContext context, std::unique_ptr<shell::Backend> backend) {
    return build_and_run(builder, std::move(context), std::move(backend), {});
}

int run_on_data_folder(shell::Shell::Builder& builder, config::AppContext context, SetupWrapper wrap) {
    auto on_folder = std::make_shared<shell::SetupHook>();
    builder.setup([on_folder, wrap = std::move(wrap)](shell::AppHandle& app) -> Result<void, std::string> {
        if (!*on_folder) return fail(std::string("the data folder was not opened"));
        return wrap ? wrap(app, *on_folder) : (*on_folder)(app);
    });
    const std::string identifier = context.config.identifier;
    return build_and_run(builder, std::move(context), nullptr, [&]() -> std::optional<int> {
        auto opened = open_data_folder(identifier);
        if (!opened) return opened.error();
        *on_folder = setup_on(std::move(*opened));
        return std::nullopt;
    });
}

}  // namespace vx::app
