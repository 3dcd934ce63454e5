#include "common/page_buffer.h"

#include <fmt/format.h>

#include <cstdint>
#include <new>
#include <utility>

namespace vx {

// One page more than asked for from the general allocator, and the buffer starts at the first
// page boundary inside it. The aligned allocator would do the same in fewer lines, but the C
// library serves large aligned blocks as fresh mappings every time, and faulting in 8 MiB of new
// pages for every upload call costs far more than the read itself; a plain block freed and asked
// for again reuses memory the process already holds.
Result<PageBuffer, std::string> PageBuffer::allocate(std::size_t bytes) {
    if (bytes == 0) return PageBuffer();
    std::unique_ptr<char[]> block(new (std::nothrow) char[bytes + kPageBytes - 1]);
    if (!block) return vx::fail(fmt::format("cannot allocate a {}-byte buffer", bytes));
    const auto address = reinterpret_cast<std::uintptr_t>(block.get());
    const std::uintptr_t aligned = (address + kPageBytes - 1) / kPageBytes * kPageBytes;
    char* data = block.get() + (aligned - address);
    return PageBuffer(std::move(block), data, bytes);
}

}  // namespace vx
