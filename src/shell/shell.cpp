#include "shell/shell.h"

#include "shell/app_core.h"
#include "shell/builtins.h"

namespace vx::shell {
namespace {

// Each setter of the builder keeps what it is given and hands the builder back for the next call.
template <class T>
Shell::Builder& keep(Shell::Builder& builder, std::vector<T>& list, T item) {
    list.push_back(std::move(item));
    return builder;
}
template <class T>
Shell::Builder& keep(Shell::Builder& builder, T& slot, T value) {
    slot = std::move(value);
    return builder;
}

}  // namespace

Shell::Builder& Shell::Builder::plugin(std::unique_ptr<Plugin> plugin) {
    return keep(*this, m_plugins, std::move(plugin));
}
Shell::Builder& Shell::Builder::setup(SetupHook hook) { return keep(*this, m_setup, std::move(hook)); }
Shell::Builder& Shell::Builder::on_window_event(WindowEventHook hook) {
    return keep(*this, m_window_hooks, std::move(hook));
}
Shell::Builder& Shell::Builder::invoke_handler(CommandHook hook) { return keep(*this, m_invoke, std::move(hook)); }
Shell::Builder& Shell::Builder::before_restart(RestartHook hook) {
    return keep(*this, m_restart_hooks, std::move(hook));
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

}  // namespace vx::shell
