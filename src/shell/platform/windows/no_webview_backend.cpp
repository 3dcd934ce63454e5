#ifndef _WIN32
#error "Windows back end"
#endif

#include "shell/shell.h"

namespace vx::shell {
namespace {

// This build has no web-view host (the WebView2 one needs an SDK and runtime this build does not
// have), so the program fails at start with a clear error; the shell core, its command families
// and the fake back end work as on Linux.
class NoWebViewBackend final : public Backend {
public:
    void attach(AppCore*) override {}
    Result<void, ShellError> init() override {
        return fail(ShellError{"this Windows build has no web view: the WebView2 host is not part of it"});
    }
    Result<std::shared_ptr<Window>, ShellError> create_window(const config::MainWindowConfig&) override {
        return fail(ShellError{"this Windows build has no web view"});
    }
    void post(std::function<void()>) override {}
    bool on_main_thread() const override { return true; }
    void run_loop() override {}
    void quit() override {}
};

}  // namespace

// The system's default back end, named after the one the Linux build has.
std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<NoWebViewBackend>(); }

}  // namespace vx::shell
