#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vx::platform {
namespace {

TEST(Platform, ExecutableDirAndFreeSpace) {
    auto dir = executable_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    auto space = free_disk_space(*dir);
    ASSERT_TRUE(space) << space.error().message;
    EXPECT_GT(*space, 0u);
    EXPECT_FALSE(free_disk_space(*dir / "no" / "such" / "folder"));
}

TEST(Platform, DataDirEndsWithTheIdentifier) {
    auto dir = data_dir("com.zelvane.vistrel");
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(dir->filename(), "com.zelvane.vistrel");
}

}  // namespace
}  // namespace vx::platform
