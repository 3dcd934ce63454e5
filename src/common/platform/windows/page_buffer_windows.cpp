#ifndef _WIN32
#error "page_buffer_windows.cpp is the Windows back end"
#endif

#include "common/page_buffer.h"

#include "common/platform/windows/windows_error_text.h"

#include <windows.h>

namespace vx::detail {

// VirtualAlloc hands out whole pages on an allocation-granularity boundary; the system provides
// each page (zeroed) only when it is first touched.
void* allocate_pages(std::size_t bytes, std::string& error) {
    void* pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) error = "VirtualAlloc: " + windows_error_text(GetLastError());
    return pages;
}

void release_pages(void* pages, std::size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace vx::detail
