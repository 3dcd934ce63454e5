#pragma once

// A buffer made of whole memory pages, for large reads from files. The system's copy from its file
// cache into a buffer that starts a few bytes past a page boundary costs about three times as much
// as into one that starts on it (measured on these processors for 8 MiB reads), and the general
// allocator gives large blocks a small header in front. The pages are the system's fresh ones,
// never filled by the program: a read that fills the buffer is the first write to them.
//
// Thread rules: a PageBuffer is owned by one thread at a time; allocate() may block on the system.

#include "common/result.h"

#include <cstddef>
#include <string>

namespace vx {

class PageBuffer {
public:
    PageBuffer() = default;
    // At least `bytes` long (a whole number of pages), starting on a page boundary. The error text
    // names the size.
    [[nodiscard]] static Result<PageBuffer, std::string> allocate(std::size_t bytes);

    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer();

    char* data() const { return m_data; }
    // What was asked for; the pages behind it may be a little longer.
    std::size_t size() const { return m_size; }

private:
    PageBuffer(char* data, std::size_t size) : m_data(data), m_size(size) {}
    void release();

    char* m_data = nullptr;
    std::size_t m_size = 0;
};

namespace detail {
// The platform's page allocation: fresh pages of at least `bytes`, or null (errno-style text in
// `error`); and their release, given the same size.
void* allocate_pages(std::size_t bytes, std::string& error);
void release_pages(void* pages, std::size_t bytes);
}  // namespace detail

}  // namespace vx
