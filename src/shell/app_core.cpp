#include "shell/app_core.h"

#include "common/log.h"
#include "shell/resources.h"
#include "shell/restart.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>

namespace vx::shell {

AppCore::AppCore(config::AppContext context, std::unique_ptr<Backend> backend,
                 std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
                 std::vector<WindowEventHook> window_hooks, CommandHook invoke)
    : m_context(std::move(context)),
      m_backend(std::move(backend)),
      m_plugins(std::move(plugins)),
      m_setup(std::move(setup)),
      m_window_hooks(std::move(window_hooks)),
      m_invoke(std::move(invoke)),
      m_gate(m_context.allow_list),
      m_pages(m_context.assets, m_context.config.csp),
      m_page_script(page_bridge_script(m_key)) {
    m_executable = running_executable();
    m_states[std::type_index(typeid(ResourceTable))] = std::make_shared<ResourceTable>();
}

Result<void, std::string> AppCore::start() {
    for (const auto& config : m_context.config.windows) {
        if (!config.create_at_start) continue;
        auto window = m_backend->create_window(config);
        if (!window) return fail("Failed to setup app: " + window.error().message);
        log::debug("vistrel_app_lib", "window created", {{"label", config.label}});
        std::lock_guard<std::mutex> lock(m_mutex);
        m_windows[config.label] = *window;
    }
    if (m_setup) {
        AppHandle handle(shared_from_this());
        auto done = m_setup(handle);
        if (!done) return fail("Failed to setup app: error encountered during setup hook: " + done.error());
    }
    return {};
}

int AppCore::run() {
    if (auto started = start(); !started) {
        std::cerr << started.error() << std::endl;
        return 101;
    }
    m_backend->run_loop();
    // What is still buffered would be lost with the process image a restart replaces. A flush
    // that fails loses only those lines, and standard output is where it would be told.
    std::fflush(stdout);
    if (m_restart.load() && !m_executable.empty()) {
        std::string path = m_executable.string();
        // The file may have been replaced by an update; the path names the new one.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        for (auto& hook : m_restart_hooks) hook();
        std::string why = replace_process(path);
        log::error("vistrel_app_lib", "restart failed", {{"path", path}, {"error", why}});
        std::cerr << "restart failed: " << path << ": " << why << std::endl;
        return 1;
    }
    return m_exit_code.load();
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second;
}

std::shared_ptr<Window> AppCore::window(const std::string& label) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

void AppCore::deliver(const std::shared_ptr<Window>& window, std::uint64_t callback, const ordered_json& payload) {
    std::weak_ptr<Window> weak = window;
    m_backend->post([weak, script = delivery_script(callback, payload)] {
        if (auto w = weak.lock()) w->evaluate_script(script);
    });
}

void AppCore::on_page_message(const std::shared_ptr<Window>& window, const std::string& text, bool local) {
    // A call without this run's key gets no answer at all, and no work beyond a look at its start.
    auto key = leading_bridge_key(text);
    if (!key || !m_key.matches(*key)) return;
    auto call = parse_bridge_call(text);
    if (!call) {
        log::debug("vistrel_app_lib", "dropped a malformed bridge message", {{"bytes", text.size()}});
        return;
    }
    if (!m_key.matches(call->key)) return;
    route(*call, window, local);
}

void AppCore::route(const BridgeCall& call, const std::shared_ptr<Window>& window, bool local) {
    auto responder = responder_for(call, window);
    const std::string label = window ? window->label() : std::string();
    GatedCommand gated = m_gate.pass(call.cmd, label, local);
    switch (gated.route) {
    case CommandRoute::Refused: responder->reject("Command " + call.cmd + " not allowed by ACL"); return;
    case CommandRoute::Program: dispatch_to_program(call, window, label, responder); return;
    case CommandRoute::Family: dispatch_to_family(gated, call, window, responder); return;
    }
}

std::shared_ptr<Responder> AppCore::responder_for(const BridgeCall& call, const std::shared_ptr<Window>& window) {
    // An answer given after the core or the window has gone is dropped.
    std::weak_ptr<AppCore> weak_core = weak_from_this();
    std::weak_ptr<Window> weak_window = window;
    auto post = [weak_core](std::function<void()> task) {
        if (auto core = weak_core.lock()) core->backend().post(std::move(task));
    };
    return std::make_shared<Responder>(call.cmd, call.callback, call.error, post,
                                       [weak_window](const std::string& script) {
                                           if (auto w = weak_window.lock()) w->evaluate_script(script);
                                       });
}

namespace {

// Runs a command body and tells whether it took the call. One that throws is answered with its
// failure instead (nothing when it did): nothing may unwind into the toolkit's callback that
// delivered the call.
std::optional<bool> run_body(const std::string& name, Responder& responder, const std::function<bool()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        responder.reject("command " + name + " failed: " + error.what());
    } catch (...) {
        responder.reject("command " + name + " failed");
    }
    return std::nullopt;
}

}  // namespace

void AppCore::dispatch_to_program(const BridgeCall& call, const std::shared_ptr<Window>& window,
                                  const std::string& label, const std::shared_ptr<Responder>& responder) {
    InvokeRequest request{call.cmd, call.args, call.bytes_payload, window, label, AppHandle(shared_from_this())};
    auto taken = run_body(call.cmd, *responder, [&] { return m_invoke && m_invoke(request, responder); });
    if (taken && !*taken) responder->reject("Command " + call.cmd + " not found");
}

void AppCore::dispatch_to_family(const GatedCommand& gated, const BridgeCall& call,
                                 const std::shared_ptr<Window>& window, const std::shared_ptr<Responder>& responder) {
    auto family = std::find_if(m_plugins.begin(), m_plugins.end(),
                               [&](const std::unique_ptr<Plugin>& plugin) { return plugin->name() == gated.family; });
    if (family != m_plugins.end()) {
        PluginCall plugin_call{gated.command, call.args, window, AppHandle(shared_from_this()), responder};
        auto taken = run_body(call.cmd, *responder, [&] { return (*family)->handle(plugin_call); });
        if (!taken || *taken) return;
    }
    responder->reject("Command " + gated.command + " not found");
}

void AppCore::on_window_event(Window& window, WindowEvent event) {
    AppHandle app(shared_from_this());
    for (auto& hook : m_window_hooks) {
        try {
            hook(app, window, event);
        } catch (const std::exception& error) {
            log::error("vistrel_app_lib", "window event listener failed", {{"error", error.what()}});
        } catch (...) {
            log::error("vistrel_app_lib", "window event listener failed");
        }
    }
}

void AppCore::on_window_gone(Window& window) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_windows.erase(window.label());
        last = m_windows.empty();
    }
    if (last) m_backend->quit();
}

void AppCore::request_exit(int code) {
    m_exit_code = code;
    m_backend->post([self = shared_from_this()] {
        std::vector<std::shared_ptr<Window>> windows;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            for (auto& [label, w] : self->m_windows) windows.push_back(w);
        }
        if (windows.empty()) self->m_backend->quit();
        // Exiting goes on past a window that does not close: the others still close, and the
        // developer learns which one stayed and why.
        for (auto& w : windows) {
            if (auto closed = w->close(); !closed)
                log::warn("vistrel_app_lib", "a window did not close on exit",
                          {{"window", w->label()}, {"error", closed.error().message}});
        }
    });
}

void AppCore::request_restart() {
    m_restart = true;
    request_exit(0);
}

}  // namespace vx::shell
