#include "app/run.h"

#include "app/broken_pipes.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "app/stop_signals.h"
#include "capture/a11y_switch.h"
#include "common/log.h"
#include "common/thread.h"
#include "config/app_config.h"
#include "shell/builtins.h"
#include "shell/updater.h"

#include <curl/curl.h>

#include <cstdio>
#include <iostream>
#include <optional>

namespace vx::app {

int run() {
    log::init_from_environment();
    ignore_broken_pipes();
    curl_global_init(CURL_GLOBAL_DEFAULT);

    shell::Shell::Builder builder;
    builder.plugin(shell::make_updater_plugin(config::default_updater_settings()))
        .plugin(shell::make_process_plugin())
        .setup(&setup)
        .on_window_event(&on_window_destroyed)
        .invoke_handler(make_invoke_handler());

    // The context is built on a thread of its own with a large stack, then joined.
    std::optional<Result<config::AppContext, config::ConfigError>> built;
    auto thread = spawn_thread(
        "vx-build-app-context", [&] { built = config::build_app_context(config::embedded_assets()); }, 8u << 20);
    if (!thread) {
        std::cerr << "unable to create thread with 8MiB stack" << std::endl;
        return 101;
    }
    bool ok = thread->join();
    if (!ok || !built || !*built) {
        std::cerr << "the generated application context failed during creation"
                  << (built && !*built ? ": " + built->error().message : std::string()) << std::endl;
        return 101;
    }

    // One program per data folder, decided before a window, the store or a worker exists.
    auto claim = claim_data_folder((*built)->config.identifier);
    if (!claim) return claim.error();

    return run_shell(builder, std::move(**built));
}

int run_shell(shell::Shell::Builder& builder, config::AppContext context, std::unique_ptr<shell::Backend> backend) {
    // On while the program runs, so applications started meanwhile expose their accessibility
    // trees; put back when the window has closed, and before a restart, which never returns here.
    auto accessibility = capture::AccessibilitySwitch::turn_on();
    builder.before_restart([&accessibility] { accessibility.restore(); });
    auto shell = builder.build(std::move(context), std::move(backend));
    if (!shell) {
        std::cerr << "error while running Vistrel: " << shell.error().message << std::endl;
        return 101;
    }
    // A log-out, `kill` or Ctrl+C closes the window, which runs the shutdown a closed window runs.
    const shell::AppHandle app = (*shell)->handle();
    auto signals = StopSignals::install([app] { app.exit(0); });
    if (!signals)
        log::warn("vistrel_app_lib", "termination signals end the program without its shutdown",
                  {{"error", signals.error()}});
    return (*shell)->run();
}

}  // namespace vx::app
