#include "common/page_buffer.h"

#include <fmt/format.h>

#include <utility>

namespace vx {

Result<PageBuffer, std::string> PageBuffer::allocate(std::size_t bytes) {
    if (bytes == 0) return PageBuffer();
    std::string error;
    void* pages = detail::allocate_pages(bytes, error);
    if (pages == nullptr) return vx::fail(fmt::format("cannot allocate a {}-byte buffer: {}", bytes, error));
    return PageBuffer(static_cast<char*>(pages), bytes);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PageBuffer::~PageBuffer() { release(); }

void PageBuffer::release() {
    if (m_data != nullptr) detail::release_pages(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace vx
