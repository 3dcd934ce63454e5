// The handle the program and the command bodies hold on the running shell: each call goes to the
// core.

#include "shell/shell.h"

#include "common/thread.h"
#include "shell/app_core.h"
#include "system/folders.h"

namespace vx::shell {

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

}  // namespace vx::shell
