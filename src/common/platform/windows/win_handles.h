#pragma once

// Owners for Win32 handles, COM interfaces and system-allocated memory. Each adopts what it is
// given and releases it once; none adds a reference.

#ifndef _WIN32
#error "Windows only"
#endif

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <memory>
#include <utility>

namespace vx {

// A kernel object handle (process, thread, event, file). Both null and INVALID_HANDLE_VALUE
// count as empty, since Win32 calls use either for "no handle".
class WinHandle {
public:
    WinHandle() = default;
    explicit WinHandle(HANDLE handle) : m_handle(handle) {}
    ~WinHandle() { reset(); }

    WinHandle(WinHandle&& other) noexcept : m_handle(other.release()) {}
    WinHandle& operator=(WinHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }

    HANDLE release() { return std::exchange(m_handle, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (valid()) ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

// The two handles CreateProcessW fills in.
struct ProcessHandles {
    WinHandle process;
    WinHandle thread;

    // Takes over what CreateProcessW returned in `info`.
    static ProcessHandles adopt(const PROCESS_INFORMATION& info) {
        return ProcessHandles{WinHandle(info.hProcess), WinHandle(info.hThread)};
    }
};

struct ModuleFree {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using WinModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

// A hook SetWindowsHookExW set; it is taken down on the thread that runs its message loop.
struct HookUnhook {
    void operator()(HHOOK hook) const { ::UnhookWindowsHookEx(hook); }
};
using WinHook = std::unique_ptr<std::remove_pointer_t<HHOOK>, HookUnhook>;

// COM on the calling thread in the given apartment, left again when this goes, on the same thread
// (so it is neither moved nor copied). Each success, S_FALSE for a thread already in that apartment
// included, is matched by one CoUninitialize; a thread already in the other apartment
// (RPC_E_CHANGED_MODE) keeps it, and nothing is undone.
class ComApartment {
public:
    explicit ComApartment(DWORD model = COINIT_MULTITHREADED) : m_result(::CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (SUCCEEDED(m_result)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
};

// A COM interface pointer; adopts the reference it is given (a creating call's out-parameter).
struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// Memory the system allocated with CoTaskMemAlloc (device ids, wave formats, known folders).
struct CoTaskFree {
    void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
template <class T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskFree>;

// A string the system allocated with SysAllocString (a COM property's BSTR out-parameter).
struct BstrFree {
    void operator()(BSTR text) const { ::SysFreeString(text); }
};
using Bstr = std::unique_ptr<OLECHAR, BstrFree>;

// Memory the system allocated with LocalAlloc (FormatMessageW's buffer, CommandLineToArgvW).
struct LocalMemFree {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
template <class T>
using LocalMemPtr = std::unique_ptr<T, LocalMemFree>;

// A second owner of the object `owner` holds: adds a reference, for a cached interface handed out.
template <class T>
ComPtr<T> share(const ComPtr<T>& owner) {
    if (owner) owner->AddRef();
    return ComPtr<T>(owner.get());
}

// The "T**" (or "void**") out-parameter of a creating call, filled into an owner when the full
// expression ends: `ComPtr<IFoo> foo; HRESULT hr = make(..., ComOut(foo));`.
template <class T>
class ComOut {
public:
    explicit ComOut(ComPtr<T>& owner) : m_owner(owner) {}
    ~ComOut() { m_owner.reset(m_raw); }
    ComOut(const ComOut&) = delete;
    ComOut& operator=(const ComOut&) = delete;

    operator T**() { return &m_raw; }  // NOLINT(google-explicit-constructor): stands in for T**
    operator void**() { return reinterpret_cast<void**>(&m_raw); }  // NOLINT(google-explicit-constructor)

private:
    ComPtr<T>& m_owner;
    T* m_raw = nullptr;
};

}  // namespace vx
