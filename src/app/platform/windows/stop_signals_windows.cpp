#ifndef _WIN32
#error "Windows back end"
#endif

#include "app/stop_signals.h"

#include "common/log.h"
#include "common/system_error.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vx::app {
namespace {

// How long the handler keeps the process alive for the orderly end of a closed console, a log-off
// or a shut-down: the process ends when the handler returns. The shutdown's own budget (the
// recording's stop, then the worker) fits within it; the system may end the process earlier.
constexpr std::chrono::seconds kEndingPatience{25};

struct Shared {
    std::function<void()> request;
    std::atomic<int> seen{0};
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
};

// Never freed: a handler thread may still wait on it while the program ends.
std::atomic<Shared*> g_shared{nullptr};
std::atomic<bool> g_installed{false};

const char* event_name(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console window closed";
    case CTRL_LOGOFF_EVENT: return "log-off";
    case CTRL_SHUTDOWN_EVENT: return "shut-down";
    default: return "a console event";
    }
}

// Runs on a thread the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
    Shared* shared = g_shared.load();
    if (shared == nullptr || !g_installed.load()) return FALSE;
    if (shared->seen.fetch_add(1) > 0) ::TerminateProcess(::GetCurrentProcess(), 128 + static_cast<UINT>(event));
    log::info("vistrel_app_lib", std::string(event_name(event)) +
                                     "; ending as when the window is closed (a second one ends the program at once)");
    std::function<void()> request;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        request = shared->request;
    }
    if (request) request();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // For the others the process ends as soon as this returns: wait for the orderly end.
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->ended_cv.wait_for(lock, kEndingPatience, [&] { return shared->ended; });
    return TRUE;
}

}  // namespace

struct StopSignals::Impl {
    Shared* shared = nullptr;
    ~Impl() {
        ::SetConsoleCtrlHandler(&on_console_event, FALSE);
        g_installed.store(false);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ended = true;
            shared->request = nullptr;  // lets go of what it holds (the application)
        }
        shared->ended_cv.notify_all();
    }
};

StopSignals::StopSignals(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
StopSignals::~StopSignals() = default;

Result<std::unique_ptr<StopSignals>, std::string> StopSignals::install(std::function<void()> request) {
    if (g_installed.load()) return fail(std::string("the console's control events are already handled"));
    auto* shared = new Shared;  // NOLINT(cppcoreguidelines-owning-memory): see g_shared
    shared->request = std::move(request);
    g_shared.store(shared);
    if (!::SetConsoleCtrlHandler(&on_console_event, TRUE))
        return fail("cannot handle the console's control events: " +
                    SystemError::windows("SetConsoleCtrlHandler", ::GetLastError()).text());
    g_installed.store(true);
    auto impl = std::make_unique<Impl>();
    impl->shared = shared;
    return std::unique_ptr<StopSignals>(new StopSignals(std::move(impl)));
}

}  // namespace vx::app
