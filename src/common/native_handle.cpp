#include "common/native_handle.h"

#include <utility>

namespace vx {

template <NativeKind Kind>
NativeHandle<Kind>::~NativeHandle() {
    reset();
}

template <NativeKind Kind>
NativeHandle<Kind>::NativeHandle(NativeHandle&& other) noexcept : m_native(other.release()) {}

template <NativeKind Kind>
NativeHandle<Kind>& NativeHandle<Kind>::operator=(NativeHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

template <NativeKind Kind>
std::intptr_t NativeHandle<Kind>::release() {
    return std::exchange(m_native, invalid);
}

template <NativeKind Kind>
void NativeHandle<Kind>::reset(std::intptr_t native) {
    if (valid()) release_native_handle(Kind, m_native);
    m_native = native;
}

template class NativeHandle<NativeKind::File>;
template class NativeHandle<NativeKind::Socket>;

}  // namespace vx
