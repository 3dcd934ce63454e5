#pragma once

// The signal dispositions the program was started with, for its children. A child starts as the
// program itself did: every signal at its default action except those its parent had the program
// ignore (SIGHUP under nohup, SIGINT and SIGQUIT for a background job of a script), which stay
// ignored; never with the handlers or ignores the program set up for itself; and with an empty
// signal mask.

#include <csignal>

namespace vx {

// Whether `signal` was ignored when the program started (read before main runs).
bool ignored_at_start(int signal);

// Every catchable signal back to its disposition at start, the signal mask left as it is. Only
// async-signal-safe calls: for a child between fork and exec, or a fork that never execs.
void restore_start_signals();

// restore_start_signals, then an empty signal mask.
void reset_signals_for_child();

// The signals a spawned child must have set to their default action (posix_spawnattr_setsigdefault):
// every one but those ignored at start.
sigset_t signals_to_default_in_child();

}  // namespace vx
