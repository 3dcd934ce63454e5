#include "common/platform/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vx {
namespace {

// The checked close answers what close(2) said, and leaves the owner empty either way.
TEST(UniqueFd, CloseAnswersWhatTheSystemSaid) {
    struct Case {
        const char* label;
        bool open;
        const char* error;  // nullptr: closed
    };
    const Case cases[] = {
        {"open", true, nullptr},
        {"empty", false, "close: Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UniqueFd fd(c.open ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1);
        const int number = fd.get();
        ASSERT_EQ(fd.valid(), c.open);

        const auto closed = fd.close();
        if (c.error == nullptr) {
            EXPECT_TRUE(closed.has_value()) << closed.error().text();
            EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "the descriptor is released";
            EXPECT_EQ(errno, EBADF);
        } else {
            ASSERT_FALSE(closed.has_value());
            EXPECT_EQ(closed.error().text(), c.error);
            EXPECT_TRUE(closed.error().is_errno(EBADF));
        }
        EXPECT_FALSE(fd.valid());
    }
}

}  // namespace
}  // namespace vx
