#include "common/page_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vx {
namespace {

constexpr std::uintptr_t kPage = kPageBytes;

TEST(PageBuffer, StartsOnAPageAndHoldsEveryByteAskedFor) {
    const std::size_t sizes[] = {1, kPage - 1, kPage, kPage + 1, (8u << 20) + 3};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        auto buffer = PageBuffer::allocate(size);
        ASSERT_TRUE(buffer) << buffer.error();
        ASSERT_NE(buffer->data(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % kPage, 0u);
        EXPECT_EQ(buffer->size(), size);
        for (std::size_t i = 0; i < size; i += 997) buffer->data()[i] = static_cast<char>(i);
        buffer->data()[size - 1] = 'z';
        for (std::size_t i = 0; i < size - 1; i += 997) ASSERT_EQ(buffer->data()[i], static_cast<char>(i));
        EXPECT_EQ(buffer->data()[size - 1], 'z');
    }
}

TEST(PageBuffer, MovesItsPagesAndEmptyIsEmpty) {
    auto empty = PageBuffer::allocate(0);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_EQ(empty->size(), 0u);

    PageBuffer first = std::move(PageBuffer::allocate(3 * kPage).value());
    char* pages = first.data();
    pages[0] = 'a';
    PageBuffer second(std::move(first));
    EXPECT_EQ(first.data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    EXPECT_EQ(first.size(), 0u);       // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(second.data(), pages);
    EXPECT_EQ(second.size(), 3 * kPage);
    // Assigning over a buffer gives its own pages back first.
    second = PageBuffer::allocate(kPage).value();
    EXPECT_NE(second.data(), nullptr);
    EXPECT_EQ(second.size(), kPage);
}

}  // namespace
}  // namespace vx
