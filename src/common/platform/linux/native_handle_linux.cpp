#ifndef __linux__
#error "Linux native handles are for Linux builds"
#endif

#include "common/native_handle.h"

#include "common/platform/linux/unique_fd.h"

namespace vx {

// Files and sockets alike are descriptors here.
void release_native_handle(NativeKind, std::intptr_t native) { UniqueFd(static_cast<int>(native)).reset(); }

}  // namespace vx
