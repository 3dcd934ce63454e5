#include "common/platform/linux/close_on_exec.h"

#include "common/platform/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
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

// Both ways close every descriptor but the ones kept, below, between and above them: close_range
// on this kernel, and the walk of /proc/self/fd that older kernels take. In a child, since the
// test's own descriptors go too; it answers by its exit status, the one thing that survives.
TEST(CloseOnExec, ClosesEveryDescriptorButTheOnesKept) {
    struct Case {
        const char* way;
        void (*close_but)(const int*, int) noexcept;
    };
    const Case cases[] = {{"close_range", &close_all_but}, {"each", &close_each_but}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        const UniqueFd below = open_inheritable(600);
        const UniqueFd kept = open_inheritable(700);
        const UniqueFd between = open_inheritable(800);
        const UniqueFd kept_too = open_inheritable(900);
        const UniqueFd above = open_inheritable(1000);
        ASSERT_TRUE(below && kept && between && kept_too && above);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int keep[] = {2, kept.get(), kept_too.get()};
            c.close_but(keep, 3);
            const auto is_open = [](int fd) { return ::fcntl(fd, F_GETFD) >= 0; };
            const bool right = is_open(2) && is_open(kept.get()) && is_open(kept_too.get()) && !is_open(0) &&
                               !is_open(1) && !is_open(below.get()) && !is_open(between.get()) && !is_open(above.get());
            ::_exit(right ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a descriptor kept was closed or one not kept stayed open";
    }
}

}  // namespace
}  // namespace vx
