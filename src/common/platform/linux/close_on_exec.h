#pragma once

// Keeping descriptors from the programs this one starts: marking them close-on-exec, so that a
// program this one executes starts with only the descriptors it is meant to have, whatever the
// libraries here opened without the flag; or closing them, in a process that stays (the death
// watcher) and must not hold another's pipe open.
//
// Every call is async-signal-safe (no allocation, no lock), so a child may make them between
// fork and exec.

namespace vx {

// Marks every descriptor from `first` up. Uses close_range's close-on-exec flag, and where the
// kernel lacks it (Linux before 5.11) marks each open descriptor in turn. Returns 0, or the errno
// of a descriptor that stayed unmarked.
[[nodiscard]] int mark_close_on_exec_from(int first) noexcept;

// The way without close_range: each open descriptor from `first` up, as /proc/self/fd lists them
// (or every number up to 65535 when /proc is not mounted). Returns as mark_close_on_exec_from.
[[nodiscard]] int mark_each_close_on_exec_from(int first) noexcept;

// Closes every descriptor but the `count` ones in `keep`, which must be in ascending order. Uses
// close_range, and where the kernel lacks it (Linux before 5.9) or refuses it, closes each open
// descriptor in turn. A failed close still releases the descriptor, so there is nothing to report.
void close_all_but(const int* keep, int count) noexcept;

// The way without close_range: each open descriptor, as /proc/self/fd lists them, or every number
// up to 65535 when /proc is not mounted or its listing cannot be read.
void close_each_but(const int* keep, int count) noexcept;

}  // namespace vx
