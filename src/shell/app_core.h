#pragma once

// The shell's core, shared by the back ends: the registry of managed state, the windows, the
// page server, the bridge router and the hooks. Back ends report page requests, page messages
// and window events here.

#include "shell/bridge.h"
#include "shell/command_gate.h"
#include "shell/page_server.h"
#include "shell/shell.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx::shell {

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppCore(config::AppContext context, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Plugin>> plugins,
            SetupHook setup, std::vector<WindowEventHook> window_hooks, CommandHook invoke);

    const config::AppContext& context() const { return m_context; }
    Backend& backend() { return *m_backend; }
    const PageServer& page_server() const { return m_pages; }
    const BridgeKey& bridge_key() const { return m_key; }
    // The script added to every page load before the page's own scripts.
    const std::string& page_script() const { return m_page_script; }

    // Start-up: init the back end, create the windows, run setup. Errors are the fatal texts.
    Result<void, std::string> start();
    int run();

    // From the back ends (main thread).
    void on_page_message(const std::shared_ptr<Window>& window, const std::string& text, bool local);
    void on_window_event(Window& window, WindowEvent event);
    void on_window_gone(Window& window);

    // Delivers a payload to a callback id in the window's page (any thread).
    void deliver(const std::shared_ptr<Window>& window, std::uint64_t callback, const ordered_json& payload);

    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type) const;
    std::shared_ptr<Window> window(const std::string& label) const;
    BlockingPool& blocking_pool() { return m_pool; }

    void request_exit(int code);
    void request_restart();
    // The executable recorded at start, for restarting after the file was replaced.
    const std::filesystem::path& executable() const { return m_executable; }
    void set_executable(std::filesystem::path path) { m_executable = std::move(path); }
    void set_restart_hooks(std::vector<RestartHook> hooks) { m_restart_hooks = std::move(hooks); }

private:
    // A page command's way: the allow-list gate, then the program's command hook or a built-in
    // family, whose body answers through the call's responder.
    void route(const BridgeCall& call, const std::shared_ptr<Window>& window, bool local);
    std::shared_ptr<Responder> responder_for(const BridgeCall& call, const std::shared_ptr<Window>& window);
    void dispatch_to_program(const BridgeCall& call, const std::shared_ptr<Window>& window, const std::string& label,
                             const std::shared_ptr<Responder>& responder);
    void dispatch_to_family(const GatedCommand& gated, const BridgeCall& call, const std::shared_ptr<Window>& window,
                            const std::shared_ptr<Responder>& responder);

    config::AppContext m_context;
    std::unique_ptr<Backend> m_backend;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    SetupHook m_setup;
    std::vector<WindowEventHook> m_window_hooks;
    CommandHook m_invoke;
    CommandGate m_gate;
    PageServer m_pages;
    BridgeKey m_key;
    std::string m_page_script;
    BlockingPool m_pool{"vx-blocking", 4};

    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
    std::map<std::string, std::shared_ptr<Window>> m_windows;
    std::atomic<bool> m_restart{false};
    std::atomic<int> m_exit_code{0};
    std::filesystem::path m_executable;
    std::vector<RestartHook> m_restart_hooks;
};

}  // namespace vx::shell
