#include "shell/app_core.h"

#include "common/log.h"
#include "common/thread.h"
#include "shell/builtins.h"
#include "shell/resources.h"
#include "shell/restart.h"
#include "system/folders.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vx::shell {

// ---- Responder ----

Responder::Responder(std::string command, std::uint64_t answer_callback, std::uint64_t error_callback,
                     std::function<void(std::function<void()>)> post, Deliver deliver)
    : m_command(std::move(command)),
      m_answer_callback(answer_callback),
      m_error_callback(error_callback),
      m_post(std::move(post)),
      m_deliver(std::move(deliver)) {}

Responder::~Responder() {
    if (!m_answered.load()) reject("command " + m_command + " ended without an answer");
}

bool Responder::resolve(const ordered_json& value) { return answer(true, dump(value)); }
bool Responder::resolve(const JsonText& answer_text) { return answer(true, answer_text.text); }
bool Responder::reject(std::string error_text) { return answer(false, dump(ordered_json(std::move(error_text)))); }

bool Responder::answer(bool ok, std::string_view json_text) {
    if (m_answered.exchange(true)) return false;
    if (!m_deliver) return true;
    std::string script = delivery_script_of_text(ok ? m_answer_callback : m_error_callback, json_text);
    if (m_post) {
        m_post([deliver = m_deliver, script = std::move(script)] { deliver(script); });
    } else {
        m_deliver(script);
    }
    return true;
}

// ---- AppHandle ----

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    return m_core->manage(type, std::move(value));
}
std::shared_ptr<void> AppHandle::state_any(std::type_index type) const { return m_core->state(type); }
BlockingPool& AppHandle::blocking_pool() const { return m_core->blocking_pool(); }
std::shared_ptr<Window> AppHandle::get_window(const std::string& label) const { return m_core->window(label); }
const config::AppContext& AppHandle::context() const { return m_core->context(); }
void AppHandle::exit(int code) const { m_core->request_exit(code); }
void AppHandle::restart() const { m_core->request_restart(); }

Result<void, ShellError> AppHandle::spawn_task(std::function<void()> task) const {
    auto thread = spawn_thread("vx-task", std::move(task));
    if (!thread) return fail(ShellError{thread.error().message});
    thread->detach();
    return {};
}

Result<std::filesystem::path, ShellError> AppHandle::app_data_dir() const {
    auto dir = system::data_dir(m_core->context().config.identifier);
    if (!dir) return fail(ShellError{"unknown path"});
    return *dir;
}

// ---- Builder ----

Shell::Builder& Shell::Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}
Shell::Builder& Shell::Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}
Shell::Builder& Shell::Builder::on_window_event(WindowEventHook hook) {
    m_window_hooks.push_back(std::move(hook));
    return *this;
}
Shell::Builder& Shell::Builder::invoke_handler(CommandHook hook) {
    m_invoke = std::move(hook);
    return *this;
}
Shell::Builder& Shell::Builder::before_restart(RestartHook hook) {
    m_restart_hooks.push_back(std::move(hook));
    return *this;
}

Result<std::unique_ptr<Shell>, ShellError> Shell::Builder::build(config::AppContext context,
                                                                 std::unique_ptr<Backend> backend) {
    if (!backend) backend = make_gtk_backend();
    auto plugins = make_builtin_plugins();
    for (auto& p : m_plugins) plugins.push_back(std::move(p));
    auto core = std::make_shared<AppCore>(std::move(context), std::move(backend), std::move(plugins),
                                          std::move(m_setup), std::move(m_window_hooks), std::move(m_invoke));
    core->set_restart_hooks(std::move(m_restart_hooks));
    core->backend().attach(core.get());
    VX_TRY_VOID(core->backend().init());
    return std::make_unique<Shell>(core);
}

int Shell::run() { return m_core->run(); }
AppHandle Shell::handle() const { return AppHandle(m_core); }

// ---- AppCore ----

AppCore::AppCore(config::AppContext context, std::unique_ptr<Backend> backend,
                 std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
                 std::vector<WindowEventHook> window_hooks, CommandHook invoke)
    : m_context(std::move(context)),
      m_backend(std::move(backend)),
      m_plugins(std::move(plugins)),
      m_setup(std::move(setup)),
      m_window_hooks(std::move(window_hooks)),
      m_invoke(std::move(invoke)),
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
    std::weak_ptr<AppCore> weak_core = weak_from_this();
    std::weak_ptr<Window> weak_window = window;
    auto post = [weak_core](std::function<void()> task) {
        if (auto core = weak_core.lock()) core->backend().post(std::move(task));
    };
    auto responder = std::make_shared<Responder>(call.cmd, call.callback, call.error, post,
                                                 [weak_window](const std::string& script) {
                                                     if (auto w = weak_window.lock()) w->evaluate_script(script);
                                                 });

    const std::string& key = call.cmd;
    const bool is_plugin = key.rfind("plugin:", 0) == 0;
    const std::string label = window ? window->label() : std::string();
    bool allowed = false;
    bool own_listed = false;
    {
        std::lock_guard<std::mutex> lock(m_gate_mutex);
        allowed = m_context.allow_list != nullptr &&
                  m_context.allow_list->allows(key, config::CallerInfo{label, label, local});
        own_listed = m_context.allow_list != nullptr && m_context.allow_list->own_commands_listed();
    }

    // The program's own commands go to its command hook; one that throws is still answered.
    auto dispatch_own = [&] {
        InvokeRequest request{key, call.args, call.bytes_payload, window, label, AppHandle(shared_from_this())};
        bool handled = false;
        try {
            handled = m_invoke && m_invoke(request, responder);
        } catch (const std::exception& error) {
            responder->reject("command " + key + " failed: " + error.what());
            return;
        } catch (...) {
            responder->reject("command " + key + " failed");
            return;
        }
        if (!handled) responder->reject("Command " + key + " not found");
    };
    if (!is_plugin && local && !own_listed) {
        dispatch_own();
        return;
    }
    if (!allowed) {
        responder->reject("Command " + key + " not allowed by ACL");
        return;
    }
    if (!is_plugin) {  // a listed own command, were the program to list them
        dispatch_own();
        return;
    }
    std::string rest = key.substr(7);
    std::string family = rest;
    std::string command;
    if (auto bar = rest.find('|'); bar != std::string::npos) {
        family = rest.substr(0, bar);
        command = rest.substr(bar + 1);
        if (auto second = command.find('|'); second != std::string::npos) command.resize(second);
    }
    for (auto& plugin : m_plugins) {
        if (plugin->name() != family) continue;
        PluginCall pc{command, call.args, window, AppHandle(shared_from_this()), responder};
        try {
            if (plugin->handle(pc)) return;
        } catch (const std::exception& error) {
            responder->reject("command " + key + " failed: " + error.what());
            return;
        } catch (...) {
            // Nothing may unwind into the toolkit's callback that delivered the call.
            responder->reject("command " + key + " failed");
            return;
        }
        break;
    }
    responder->reject("Command " + command + " not found");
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
        for (auto& w : windows) (void)w->close();  // exiting: nobody is left to tell
    });
}

void AppCore::request_restart() {
    m_restart = true;
    request_exit(0);
}

}  // namespace vx::shell
