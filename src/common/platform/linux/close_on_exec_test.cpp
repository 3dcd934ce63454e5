#include "common/platform/linux/close_on_exec.h"

#include "common/platform/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vx {
namespace {

bool is_close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A descriptor opened without close-on-exec, at `at` or the first free number above it.
UniqueFd open_inheritable(int at) {
    const UniqueFd opened(::open("/dev/null", O_RDONLY));
    return UniqueFd(::fcntl(opened.get(), F_DUPFD, at));
}

// Both ways mark every descriptor from the first one asked for and none below it: close_range's
// flag on this kernel, and the walk of /proc/self/fd that older kernels take.
TEST(CloseOnExec, MarksEveryDescriptorFromTheFirstAndNoneBelow) {
    struct Case {
        const char* way;
        int (*mark)(int) noexcept;
    };
    const Case cases[] = {{"close_range", &mark_close_on_exec_from}, {"each", &mark_each_close_on_exec_from}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        const UniqueFd below = open_inheritable(600);
        const UniqueFd first = open_inheritable(700);
        const UniqueFd above = open_inheritable(900);
        ASSERT_TRUE(below && first && above);
        ASSERT_FALSE(is_close_on_exec(first.get()));
        ASSERT_FALSE(is_close_on_exec(above.get()));

        EXPECT_EQ(c.mark(first.get()), 0);
        EXPECT_TRUE(is_close_on_exec(first.get()));
        EXPECT_TRUE(is_close_on_exec(above.get()));
        EXPECT_FALSE(is_close_on_exec(below.get()));
    }
}

}  // namespace
}  // namespace vx
