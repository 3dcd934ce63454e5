#ifndef __linux__
#error "page_buffer_linux.cpp is the Linux back end"
#endif

#include "common/page_buffer.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace vx::detail {

// An anonymous private mapping: page-aligned by definition, and its pages are given (zeroed by the
// kernel) only as the first read into them touches them.
void* allocate_pages(std::size_t bytes, std::string& error) {
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        error = std::string("mmap: ") + std::strerror(errno);
        return nullptr;
    }
    return pages;
}

void release_pages(void* pages, std::size_t bytes) { ::munmap(pages, bytes); }

}  // namespace vx::detail
