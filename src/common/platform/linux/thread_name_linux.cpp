#ifndef __linux__
#error "Linux thread names"
#endif

#include "common/platform/thread_name.h"

#include "common/thread.h"

#include <pthread.h>

namespace vx::detail {

void name_current_thread(const std::string& name) {
    // Fails only for a name past the kernel's 15 bytes, which os_thread_name has cut.
    (void)pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

}  // namespace vx::detail
