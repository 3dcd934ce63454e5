#ifndef _WIN32
#error "Win32 native handles are for Windows builds"
#endif

#include "common/native_handle.h"

// winsock2.h before windows.h (which win_handles.h brings in).
#include <winsock2.h>

#include "common/platform/windows/win_handles.h"

namespace vx {

void release_native_handle(NativeKind kind, std::intptr_t native) {
    switch (kind) {
    case NativeKind::File: WinHandle(reinterpret_cast<HANDLE>(native)).reset(); return;
    case NativeKind::Socket: ::closesocket(static_cast<SOCKET>(native)); return;
    }
}

}  // namespace vx
