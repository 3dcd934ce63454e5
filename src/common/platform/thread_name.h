#pragma once

// Naming the calling thread as the system shows it (debuggers, ps, crash reports): each system's
// file supplies it. Linux keeps at most 15 bytes of the name (os_thread_name), Windows all of it.

#include <string>

namespace vx::detail {

// Best effort: a system that cannot name threads leaves the thread unnamed.
void name_current_thread(const std::string& name);

}  // namespace vx::detail
