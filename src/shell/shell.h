#pragma once

// Our web-view shell: one window per configured entry, an event loop on the main thread, a page
// server for the page's origin, the command bridge with its allow-list gate, the built-in command
// families, managed application state, and hooks for setup, window events and commands.
//
// Threads: everything that touches a window or the web view runs on the main thread. Responder,
// AppHandle and Window may be used from any thread; work from other threads is posted to the main
// thread's loop.

#include "common/blocking_pool.h"
#include "common/json.h"
#include "common/result.h"
#include "config/app_config.h"
#include "shell/responder.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace vx::shell {

struct ShellError {
    std::string message;
};

// Destroyed reaches the listeners once the window has gone, before the loop ends; the program's
// shutdown listens for it (app/shutdown.h).
enum class WindowEvent { CloseRequested, Destroyed, Resized, Moved, Focused, Unfocused, ScaleChanged, Other };

struct WindowInfo {
    double inner_width = 0, inner_height = 0;  // logical pixels
    double outer_width = 0, outer_height = 0;
    int x = 0, y = 0;  // physical pixels
    double scale = 1.0;
    bool focused = false, maximized = false, minimized = false, visible = false, fullscreen = false;
    bool resizable = false, decorated = false, always_on_top = false;
    bool maximizable = true, minimizable = true, closable = true, enabled = true;
    std::string title;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    // Sets the content size in logical pixels. On the main thread it is applied before returning;
    // from another thread it is posted and not awaited. Fails once the loop has ended.
    virtual Result<void, ShellError> set_inner_size(double width, double height) = 0;
    // Asks the window to close; it is destroyed afterwards, from the loop.
    virtual Result<void, ShellError> close() = 0;
    virtual Result<void, ShellError> start_dragging() = 0;
    virtual Result<void, ShellError> toggle_maximize() = 0;
    virtual Result<void, ShellError> unminimize() = 0;
    virtual Result<void, ShellError> set_focus() = 0;
    virtual WindowInfo info() const = 0;
    // Runs a script in the window's page (main thread only).
    virtual void evaluate_script(const std::string& script) = 0;
};

class AppCore;

// What a back end offers the shell core.
class Backend {
public:
    virtual ~Backend() = default;
    // Called once, before init(), with the core the back end reports to.
    virtual void attach(AppCore* core) = 0;
    virtual Result<void, ShellError> init() = 0;
    virtual Result<std::shared_ptr<Window>, ShellError> create_window(const config::MainWindowConfig& config) = 0;
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;
    // Runs the loop until quit() (or the last window is gone).
    virtual void run_loop() = 0;
    virtual void quit() = 0;
};

// A copyable handle to the running application.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}

    // Registers a state value of type T once; a second value of the same type is dropped.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
    }

    BlockingPool& blocking_pool() const;
    // Runs a long task (an asynchronous command) on a thread of its own.
    Result<void, ShellError> spawn_task(std::function<void()> task) const;
    std::shared_ptr<Window> get_window(const std::string& label) const;
    const config::AppContext& context() const;
    // The data folder: the per-user data folder joined with the identifier ("unknown path" when none).
    Result<std::filesystem::path, ShellError> app_data_dir() const;
    // Ends the loop and the process with `code`.
    void exit(int code) const;
    // Closes every window (running the normal shutdown), then starts the program again.
    void restart() const;

    AppCore* core() const { return m_core.get(); }

private:
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_any(std::type_index type) const;
    std::shared_ptr<AppCore> m_core;
};

struct InvokeRequest {
    std::string command;
    ordered_json args = ordered_json::object();
    bool bytes_payload = false;  // the call carried raw bytes instead of an argument object
    std::shared_ptr<Window> window;
    std::string webview_label;
    AppHandle app;
};

using SetupHook = std::function<Result<void, std::string>(AppHandle&)>;
using WindowEventHook = std::function<void(AppHandle&, Window&, WindowEvent)>;
// Returns true when the call was taken (and will be answered); false for a name it does not know.
using CommandHook = std::function<bool(InvokeRequest&, std::shared_ptr<Responder>)>;
// Runs on the main thread after the loop has ended and just before a restart replaces the
// process, which ends it without unwinding: what an exit would put back is put back here.
using RestartHook = std::function<void()>;

struct PluginCall {
    std::string command;  // the part after "|"
    const ordered_json& args;
    std::shared_ptr<Window> window;
    AppHandle app;
    std::shared_ptr<Responder> responder;
};

// A built-in command family ("plugin:<name>|<command>").
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // False when the family has no such command.
    virtual bool handle(PluginCall& call) = 0;
};

class Shell {
public:
    class Builder {
    public:
        Builder& plugin(std::unique_ptr<Plugin> plugin);
        Builder& setup(SetupHook hook);
        Builder& on_window_event(WindowEventHook hook);
        Builder& invoke_handler(CommandHook hook);
        Builder& before_restart(RestartHook hook);
        // Builds the shell on the given back end (the WebKitGTK one when null).
        Result<std::unique_ptr<Shell>, ShellError> build(config::AppContext context,
                                                         std::unique_ptr<Backend> backend = nullptr);

    private:
        std::vector<std::unique_ptr<Plugin>> m_plugins;
        SetupHook m_setup;
        std::vector<WindowEventHook> m_window_hooks;
        CommandHook m_invoke;
        std::vector<RestartHook> m_restart_hooks;
    };

    explicit Shell(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
    // Creates the windows, runs setup, then the loop. Returns the process exit status when the
    // loop ends; fatal errors are written to standard error and give 101.
    int run();
    AppHandle handle() const;

private:
    std::shared_ptr<AppCore> m_core;
};

// The WebKitGTK back end.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace vx::shell
