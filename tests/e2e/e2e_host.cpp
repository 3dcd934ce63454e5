// The program as it ships (logging, plugins, setup, shutdown, dispatcher, the WebKitGTK shell),
// with a harness page in place of the UI: the page takes one command at a time from this
// process's standard input through the real bridge, invokes it as the UI would, and reports each
// answer on file descriptor 3 as one JSON line, with two start-up events ("state_registered"
// when setup has registered AppState, "first_paint" from the page). Log lines stay on standard output.
// VX_E2E_KILL_AT_SUBMIT_WRITE=n kills it with SIGKILL inside a submit, after its n-th write.
#include "app/dispatcher.h"
#include "app/run.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/submit.h"
#include "common/json.h"
#include "common/log.h"
#include "config/app_config.h"
#include "shell/builtins.h"
#include "shell/test_assets.h"
#include "shell/updater.h"

#include <curl/curl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kIndex = R"(<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Zelvane</title>
    <script type="module" crossorigin src="/assets/harness.js"></script></head>
  <body style="margin:0;background:#2e7d32"><div id="root">harness</div></body>
</html>
)";

constexpr const char* kScript = R"(const vx = window.__VX__;
// Two animation frames after the script starts: the first frame of the page has been painted.
requestAnimationFrame(() => requestAnimationFrame(() => vx.invoke('e2e_report', { event: 'first_paint' })));
(async () => {
  await vx.invoke('e2e_report', { event: 'ready' });
  for (;;) {
    const req = await vx.invoke('e2e_next', {});
    let out;
    try { out = { id: req.id, ok: true, value: await vx.invoke(req.cmd, req.args) }; }
    catch (e) { out = { id: req.id, ok: false, value: e }; }
    await vx.invoke('e2e_report', out);
  }
})();
)";

// Lines from standard input, handed to the page's next e2e_next call.
class Driver {
public:
    void start() {
        std::thread([this] {
            for (std::string line; std::getline(std::cin, line);) {
                auto request = vx::parse_ordered_json(line);
                if (!request) continue;
                std::shared_ptr<vx::shell::Responder> waiting;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_waiting)
                        waiting = std::exchange(m_waiting, nullptr);
                    else
                        m_queued.push_back(std::move(*request));
                }
                if (waiting) waiting->resolve(std::move(*request));
            }
        }).detach();
    }
    void next(std::shared_ptr<vx::shell::Responder> responder) {
        std::unique_lock lock(m_mutex);
        if (m_queued.empty()) {
            m_waiting = std::move(responder);
            return;
        }
        auto request = std::move(m_queued.front());
        m_queued.pop_front();
        lock.unlock();
        responder->resolve(std::move(request));
    }
    static void report(const vx::ordered_json& value) {
        std::string line = vx::dump(value) + "\n";
        for (std::size_t done = 0; done < line.size();) {
            ssize_t n = ::write(3, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    std::mutex m_mutex;
    std::deque<vx::ordered_json> m_queued;
    std::shared_ptr<vx::shell::Responder> m_waiting;
};

}  // namespace

int main() {
    (void)vx::log::init_from_environment();  // the first call of main: no logger is installed yet
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // For the crash tests: the program killed inside a submit's transaction, once that many of its
    // writes (the jobs, then the row) are done.
    if (const char* at = std::getenv("VX_E2E_KILL_AT_SUBMIT_WRITE")) {
        const std::size_t kill_at = std::strtoul(at, nullptr, 10);
        vx::app::set_submit_write_hook([kill_at](std::size_t written) {
            if (written == kill_at) std::raise(SIGKILL);
        });
    }

    auto driver = std::make_shared<Driver>();
    driver->start();
    auto commands = vx::app::make_invoke_handler();
    vx::shell::Shell::Builder builder;
    builder.plugin(vx::shell::make_updater_plugin(vx::config::default_updater_settings()))
        .plugin(vx::shell::make_process_plugin())
        .on_window_event(&vx::app::on_window_destroyed)
        .invoke_handler(
            [commands, driver](vx::shell::InvokeRequest& request, std::shared_ptr<vx::shell::Responder> responder) {
                if (request.command == "e2e_next") {
                    driver->next(std::move(responder));
                    return true;
                }
                if (request.command == "e2e_report") {
                    Driver::report(request.args);
                    responder->resolve(nullptr);
                    return true;
                }
                return commands(request, std::move(responder));
            });

    static vx::shell::FixtureTable files({{"/index.html", kIndex}, {"/assets/harness.js", kScript}});
    auto context = vx::config::build_app_context(files.table);
    if (!context) {
        std::cerr << "context: " << context.error().message << std::endl;
        return 101;
    }
    int status = vx::app::run_on_data_folder(
        builder, std::move(*context), [](vx::shell::AppHandle& app, const vx::shell::SetupHook& setup) {
            auto done = setup(app);
            Driver::report(vx::ordered_json{{"event", "state_registered"}, {"ok", done.has_value()}});
            return done;
        });
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
