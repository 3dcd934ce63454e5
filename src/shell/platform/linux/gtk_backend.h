#pragma once

// The WebKitGTK back end: GTK 3 windows with a WebKitWebView each, the page origin served through
// the custom scheme "vistrel", the bridge through a script message handler, on the X11 GDK back end.

#include "shell/asset_scope.h"
#include "shell/shell.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vx::shell {

class GtkBackend : public Backend {
public:
    void attach(AppCore* core) override { m_core = core; }
    AppCore* core() const { return m_core; }

    Result<void, ShellError> init() override;
    // The web context all windows share, made at the first call (main thread).
    WebKitWebContext* context();
    Result<std::shared_ptr<Window>, ShellError> create_window(const config::MainWindowConfig& config) override;

    // The event loop: GTK's main loop, tasks posted to it from any thread.
    void post(std::function<void()> task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }
    void run_loop() override;
    void quit() override;
    bool quitting() const { return m_quit; }

private:
    static void serve(WebKitURISchemeRequest* request, gpointer data);
    static void serve_asset(WebKitURISchemeRequest* request, gpointer data);

    AppCore* m_core = nullptr;
    std::optional<AssetScope> m_assets;
    WebKitWebContext* m_context = nullptr;
    std::thread::id m_main;
    // Set on the main thread, read by windows from any thread.
    std::atomic<bool> m_quit{false};
};

}  // namespace vx::shell
