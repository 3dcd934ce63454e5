#pragma once

// A move-only owner of one native handle, for portable classes that must not see an OS header: a
// file descriptor on Linux; on Windows a kernel object HANDLE or a Winsock SOCKET, which are
// released by different calls, hence the kind. The handle travels as an integer; -1 is none
// (INVALID_HANDLE_VALUE and INVALID_SOCKET alike). Each system's file under platform/ releases it.

#include <cstdint>

namespace vx {

enum class NativeKind : unsigned char {
    // A file, a pipe end, a lock file: a descriptor, or a HANDLE closed with CloseHandle.
    File,
    // A network socket: a descriptor, or a SOCKET closed with closesocket.
    Socket,
};

// Releases `native` as the system releases a handle of that kind. A failed release leaves
// nothing to retry, so it is not reported.
void release_native_handle(NativeKind kind, std::intptr_t native);

template <NativeKind Kind>
class NativeHandle {
public:
    static constexpr std::intptr_t invalid = -1;

    NativeHandle() = default;
    explicit NativeHandle(std::intptr_t native) : m_native(native) {}
    ~NativeHandle();

    NativeHandle(NativeHandle&& other) noexcept;
    NativeHandle& operator=(NativeHandle&& other) noexcept;
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;

    std::intptr_t get() const { return m_native; }
    bool valid() const { return m_native != invalid; }
    explicit operator bool() const { return valid(); }

    // Hands the handle to the caller, who releases it.
    std::intptr_t release();

    // Releases the held handle and takes `native`.
    void reset(std::intptr_t native = invalid);

private:
    std::intptr_t m_native = invalid;
};

// The members that move or release the handle are out of line (native_handle.cpp): GCC 12,
// inlining them where a Result holds a handle, takes the handle's value for the error's string
// and warns of freeing a pointer that was never allocated.
extern template class NativeHandle<NativeKind::File>;
extern template class NativeHandle<NativeKind::Socket>;

using NativeFile = NativeHandle<NativeKind::File>;
using NativeSocket = NativeHandle<NativeKind::Socket>;

}  // namespace vx
