#ifndef __linux__
#error "signal dispositions are for Linux builds"
#endif

#include "common/platform/linux/start_signals.h"

namespace vx {
namespace {

sigset_t read_ignored() {
    sigset_t ignored;
    sigemptyset(&ignored);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_IGN)
            sigaddset(&ignored, signal);
    }
    return ignored;
}

// Read while the program's static objects are made, before any code of its own changes a
// disposition.
const sigset_t g_ignored_at_start = read_ignored();

}  // namespace

bool ignored_at_start(int signal) { return sigismember(&g_ignored_at_start, signal) == 1; }

void restore_start_signals() {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        struct sigaction action {};
        action.sa_handler = sigismember(&g_ignored_at_start, signal) == 1 ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        // The C library's own signals refuse the change: they are not the program's to give.
        ::sigaction(signal, &action, nullptr);
    }
}

void reset_signals_for_child() {
    restore_start_signals();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

sigset_t signals_to_default_in_child() {
    sigset_t defaults;
    sigfillset(&defaults);
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&g_ignored_at_start, signal) == 1) sigdelset(&defaults, signal);
    return defaults;
}

}  // namespace vx
