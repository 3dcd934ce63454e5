#ifndef __linux__
#error "Linux back end"
#endif

#include "app/stop_signals.h"

#include "common/log.h"
#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"
#include "common/thread.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace vx::app {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGHUP, SIGINT};

// What the handler may touch: a descriptor and a counter, both lock-free.
std::atomic<int> g_wake_fd{-1};
std::atomic<int> g_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls. The first signal wakes the watcher; a second one means the person
// (or the service manager) will not wait for the orderly end.
void on_stop_signal(int signal) {
    if (g_seen.fetch_add(1) > 0) ::_exit(128 + signal);
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    const int fd = g_wake_fd.load();
    if (fd >= 0) (void)!::write(fd, &byte, 1);  // a full pipe already holds a wake-up
    errno = saved;
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}

}  // namespace

struct StopSignals::Impl {
    UniqueFd read_fd;
    UniqueFd write_fd;
    std::array<struct sigaction, kStopSignals.size()> previous{};
    std::array<bool, kStopSignals.size()> handled{};
    std::optional<Thread> watcher;

    ~Impl() {
        for (std::size_t i = 0; i < kStopSignals.size(); ++i)
            if (handled[i]) ::sigaction(kStopSignals[i], &previous[i], nullptr);
        g_wake_fd.store(-1);
        if (watcher) {
            // A zero byte is no signal: it tells the watcher to end.
            const unsigned char stop = 0;
            (void)!::write(write_fd.get(), &stop, 1);
            (void)watcher->join();  // ended either way; nothing is left to stop
        }
        g_seen.store(0);
    }
};

StopSignals::StopSignals(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
StopSignals::~StopSignals() = default;

Result<std::unique_ptr<StopSignals>, std::string> StopSignals::install(std::function<void()> request) {
    auto impl = std::make_unique<Impl>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail("cannot make the signal pipe: " + SystemError::from_errno("pipe2", errno).text());
    impl->read_fd.reset(fds[0]);
    impl->write_fd.reset(fds[1]);
    // A full pipe means a wake-up is already pending: the handler must never block.
    ::fcntl(impl->write_fd.get(), F_SETFL, ::fcntl(impl->write_fd.get(), F_GETFL) | O_NONBLOCK);

    auto watcher = spawn_thread("vx-stop-signals", [fd = impl->read_fd.get(), request = std::move(request)] {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t got = ::read(fd, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || byte == 0) return;
            log::info("vistrel_app_lib",
                      fmt::format("{} received; ending as when the window is closed (a second one ends the "
                                  "program at once)",
                                  signal_name(byte)));
            request();
        }
    });
    if (!watcher) return fail("cannot start the signal watcher: " + watcher.error().message);
    impl->watcher = std::move(*watcher);

    g_seen.store(0);
    g_wake_fd.store(impl->write_fd.get());
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls go on after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        const int signal = kStopSignals[i];
        if (::sigaction(signal, nullptr, &impl->previous[i]) != 0) {
            const SystemError error = SystemError::from_errno("sigaction", errno);
            return fail(fmt::format("cannot read how {} is handled: {}", signal_name(signal), error.text()));
        }
        // Whoever started the program asked for this one to be ignored (nohup, a background job of a
        // script): it stays so.
        if ((impl->previous[i].sa_flags & SA_SIGINFO) == 0 && impl->previous[i].sa_handler == SIG_IGN) {
            log::info("vistrel_app_lib",
                      fmt::format("{} was ignored when the program started; it stays ignored", signal_name(signal)));
            continue;
        }
        if (::sigaction(signal, &action, nullptr) != 0) {
            const SystemError error = SystemError::from_errno("sigaction", errno);
            return fail(fmt::format("cannot handle {}: {}", signal_name(signal), error.text()));
        }
        impl->handled[i] = true;
    }
    return std::unique_ptr<StopSignals>(new StopSignals(std::move(impl)));
}

}  // namespace vx::app
