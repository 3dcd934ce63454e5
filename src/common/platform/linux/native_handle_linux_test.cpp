#include "common/native_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vx {
namespace {

bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Each kind is one descriptor here: the owner closes it exactly once, wherever it was moved to,
// and never a descriptor it has handed back.
TEST(NativeHandle, ClosesItsDescriptorOnceWhereverItWasMoved) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    {
        NativeFile first(fds[0]);
        NativeSocket kept(fds[1]);
        NativeFile moved = std::move(first);
        EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): a moved-from owner holds nothing
        EXPECT_EQ(moved.get(), fds[0]);

        NativeFile assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved.valid());  // NOLINT(bugprone-use-after-move)
        EXPECT_TRUE(descriptor_open(fds[0]));

        EXPECT_EQ(kept.release(), fds[1]);
        EXPECT_FALSE(kept.valid());
    }
    EXPECT_FALSE(descriptor_open(fds[0]));
    // Released, so still the caller's.
    EXPECT_TRUE(descriptor_open(fds[1]));

    NativeSocket reset(fds[1]);
    reset.reset();
    EXPECT_FALSE(reset.valid());
    EXPECT_FALSE(descriptor_open(fds[1]));
}

}  // namespace
}  // namespace vx
