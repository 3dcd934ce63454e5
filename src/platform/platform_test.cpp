#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

TEST(Platform, DesktopSessionFromTheEnvironment) {
    using vx::platform::desktop_session_from;
    using vx::platform::DesktopSession;
    struct Case {
        std::optional<std::string> session_type;
        std::optional<std::string> wayland_display;
        DesktopSession expected;
    };
    const Case cases[] = {
        {"x11", std::nullopt, DesktopSession::X11},
        {"wayland", "wayland-0", DesktopSession::Wayland},
        {"wayland", std::nullopt, DesktopSession::Wayland},
        // XWayland clients see DISPLAY too; the session type still says what the desktop is.
        {"x11", "wayland-0", DesktopSession::X11},
        // No login manager said (a console start, a container): the compositor's socket decides.
        {std::nullopt, "wayland-0", DesktopSession::Wayland},
        {"tty", "wayland-1", DesktopSession::Wayland},
        {std::nullopt, "", DesktopSession::X11},
        {std::nullopt, std::nullopt, DesktopSession::X11},
        {"", std::nullopt, DesktopSession::X11},
        // The value is compared exactly, as login managers write it.
        {"Wayland", std::nullopt, DesktopSession::X11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session_type.value_or("(unset)") + " / " + c.wayland_display.value_or("(unset)"));
        EXPECT_EQ(desktop_session_from(c.session_type, c.wayland_display), c.expected);
    }
}
