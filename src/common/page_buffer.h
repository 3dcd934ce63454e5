#pragma once

// A buffer that starts on a memory page, for large reads from files. The system's copy from its
// file cache into a buffer that starts a few bytes past a page boundary costs about three times as
// much as into one that starts on it on some processors (measured for 8 MiB reads), and the
// general allocator gives large blocks a small header in front. The bytes are never filled by the
// program: a read that fills the buffer is the first write to them.
//
// Thread rules: a PageBuffer is owned by one thread at a time; allocate() may block on the system.

#include "common/result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace vx {

// The page size of the systems the program runs on (x86-64 Linux and Windows).
inline constexpr std::size_t kPageBytes = 4096;

class PageBuffer {
public:
    PageBuffer() = default;
    // `bytes` long, starting on a page boundary. The error text names the size.
    [[nodiscard]] static Result<PageBuffer, std::string> allocate(std::size_t bytes);

    // A moved-from buffer is empty.
    PageBuffer(PageBuffer&& other) noexcept
        : m_block(std::move(other.m_block)),
          m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)) {}
    PageBuffer& operator=(PageBuffer&& other) noexcept {
        m_block = std::move(other.m_block);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        return *this;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() = default;

    char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    PageBuffer(std::unique_ptr<char[]> block, char* data, std::size_t size)
        : m_block(std::move(block)), m_data(data), m_size(size) {}

    std::unique_ptr<char[]> m_block;  // holds the buffer, which starts inside it
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace vx
