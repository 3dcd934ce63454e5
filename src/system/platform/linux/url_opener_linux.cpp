#include "system/platform/linux/url_opener_linux.h"

#include "common/log.h"
#include "common/platform/linux/glib_handles.h"
#include "common/platform/linux/start_signals.h"
#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"
#include "common/thread.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vx::system {
namespace {

constexpr const char* kOpenerLogTarget = "vistrel_app_lib::open_url";

// Runs in the browser's process before its exec: a session of its own, so that neither the
// terminal's hang-up nor a signal to the program's process group reaches it.
void detach_from_program(gpointer) { ::setsid(); }

std::string message_or(const glib::ErrorPtr& error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
}

Result<void, std::string> open_with_gio(const std::string& url) {
    const glib::MallocPtr<> scheme(g_uri_parse_scheme(url.c_str()));
    if (scheme == nullptr) return fail(std::string("not a URI"));
    const glib::ObjectPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (app == nullptr) return fail(fmt::format("no default application for {}", scheme.get()));

    const UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    glib::ErrorPtr error;
    gboolean launched = FALSE;
    if (G_IS_DESKTOP_APP_INFO(app.get()) && null_device.valid()) {
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the browser through a short-lived
        // intermediate process that it reaps at once, so the browser is never our child.
        launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
            G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH, &detach_from_program, nullptr, nullptr,
            nullptr, null_device.get(), null_device.get(), null_device.get(), glib::ErrorOut(error));
    } else {
        launched = g_app_info_launch_uris(app.get(), &uris, nullptr, glib::ErrorOut(error));
    }
    if (!launched) return fail(message_or(error, "the launch failed"));
    return {};
}

// xdg-open's exit status, kept for whoever waits longest: the caller for a while, then the thread
// that reaps it.
struct ExitReport {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> status;
};

std::string xdg_open_failure(int status) {
    if (WIFSIGNALED(status)) return fmt::format("xdg-open was ended by signal {}", WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
    case 3: return "xdg-open found no program to open the page with (exit 3)";
    case 4: return "the program xdg-open started failed (exit 4)";
    default: return fmt::format("xdg-open failed (exit {})", WEXITSTATUS(status));
    }
}

Result<void, std::string> open_with_xdg_open(const std::string& url, std::chrono::milliseconds handover) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals the program ignores or handles must reach the browser with their usual effect; one
    // the program's own parent had ignored stays ignored.
    const sigset_t defaults = signals_to_default_in_child();
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Descriptors other libraries opened without close-on-exec stay with the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned == ENOENT) return fail(std::string("xdg-open is not installed"));
    if (spawned != 0)
        return fail("xdg-open could not be started: " + SystemError::from_errno("posix_spawnp", spawned).text());

    auto report = std::make_shared<ExitReport>();
    auto reaper = spawn_thread("vx-xdg-open", [pid, report] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(report->mutex);
        report->status = status;
        report->done.notify_all();
    });
    if (!reaper) {
        // No thread to reap it later: look for its end here, for no longer than the handover. One
        // still running then is left unreaped (it may be the browser itself, which may run for hours).
        const auto deadline = std::chrono::steady_clock::now() + handover;
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
                return fail(xdg_open_failure(status));
            }
            if (ended < 0 && errno != EINTR) return {};
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        vx::log::info(kOpenerLogTarget, "xdg-open is running the browser itself; taking the page as opened");
        return {};
    }
    reaper->detach();

    std::unique_lock<std::mutex> lock(report->mutex);
    if (!report->done.wait_for(lock, handover, [&] { return report->status.has_value(); })) {
        vx::log::info(kOpenerLogTarget, "xdg-open is running the browser itself; taking the page as opened");
        return {};
    }
    if (WIFEXITED(*report->status) && WEXITSTATUS(*report->status) == 0) return {};
    return fail(xdg_open_failure(*report->status));
}

// Only a portal that already runs is asked: starting one on demand can take longer than the
// person waits, and where none runs the desktop has said what it can open through the two above.
Result<void, std::string> open_with_portal(const std::string& url, std::chrono::milliseconds timeout) {
    glib::ErrorPtr error;
    const glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
    if (bus == nullptr) return fail(message_or(error, "no session bus"));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const glib::VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenURI", g_variant_new("(ssa{sv})", "", url.c_str(), &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr,
        glib::ErrorOut(error)));
    if (reply == nullptr) return fail(message_or(error, "the portal did not answer"));
    return {};
}

}  // namespace

Result<void, PlatformError> open_url_with(const std::string& url, const UrlOpenerOptions& options) {
    auto gio = open_with_gio(url);
    if (gio) return {};
    auto xdg_open = open_with_xdg_open(url, options.xdg_open_handover);
    if (xdg_open) return {};
    auto portal = open_with_portal(url, options.portal_timeout);
    if (portal) return {};
    vx::log::warn(kOpenerLogTarget, "nothing on this desktop could open a web page",
                  {{"gio", gio.error()}, {"xdg_open", xdg_open.error()}, {"portal", portal.error()}});
    return fail(PlatformError{kNoBrowserText});
}

Result<void, PlatformError> open_url(const std::string& url) { return open_url_with(url, UrlOpenerOptions{}); }

}  // namespace vx::system
