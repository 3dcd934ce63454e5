#include "system/desktop.h"
#include "system/file_lock.h"
#include "system/folders.h"

#include "common/child_process.h"
#include "common/testing/eventually.h"
#include "common/testing/unique_temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace vx::system {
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

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileLock, HeldUntilDroppedAndNamesItsHolder) {
    const auto dir = vx::testing::make_unique_temp_dir("vx-lock");
    ASSERT_FALSE(dir.empty());
    const auto path = dir / "vistrel.lock";
    {
        auto first = lock_file(path);
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_TRUE(first->held());
        const auto holder = lock_holder_from(file_text(path));
        ASSERT_TRUE(holder) << file_text(path);

        // A second lock on the same file fails, within this process as well.
        auto second = lock_file(path);
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().held_elsewhere) << second.error().message;
        EXPECT_EQ(second.error().holder_pid, holder);

        // A moved lock stays held; its old object holds nothing.
        FileLock moved = std::move(*first);
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(first->held());
        EXPECT_FALSE(lock_file(path));
    }
    {
        auto again = lock_file(path);
        EXPECT_TRUE(again) << again.error().message;
    }
    // Windows deletes no file that a handle still holds.
    std::filesystem::remove_all(dir);
}

TEST(FileLock, FreedWhenItsHolderIsKilledThoughItsChildLivesOn) {
    const auto dir = vx::testing::make_unique_temp_dir("vx-lock");
    ASSERT_FALSE(dir.empty());
    const auto path = dir / "vistrel.lock";
    vx::ChildOptions options;
    options.program = executable_dir().value() / "vx_lock_holder";
    options.args = {path.string()};
    options.stdout_mode = vx::Stdio::Pipe;
    auto holder = vx::ChildProcess::spawn(options);
    ASSERT_TRUE(holder) << holder.error().message;
    vx::PipeReader out = holder->take_stdout();
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos) {
        auto n = out.read(&c, 1);
        if (!n || *n == 0) break;
        line += c;
    }
    ASSERT_EQ(line.rfind("locked ", 0), 0u) << line;
    const std::uint64_t sleeper = std::stoull(line.substr(7));
    EXPECT_NE(sleeper, 0u) << "the holder could not start its child";

    auto refused = lock_file(path);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().held_elsewhere) << refused.error().message;
    EXPECT_EQ(refused.error().holder_pid, holder->id());

    ASSERT_TRUE(holder->kill());
    ASSERT_TRUE(holder->wait());
    // The system lets go of a dead process's locks, on Windows at a moment of its choosing.
    std::optional<FileLock> taken;
    EXPECT_TRUE(vx::testing::eventually([&] {
        auto lock = lock_file(path);
        if (lock) taken = std::move(*lock);
        return taken.has_value();
    }));
#ifndef _WIN32
    // The holder's child, started after the lock was taken, kept no share in it.
    EXPECT_EQ(::kill(static_cast<pid_t>(sleeper), 0), 0) << "the holder's child should still run";
    ::kill(static_cast<pid_t>(sleeper), SIGKILL);
#endif
    taken.reset();
    std::filesystem::remove_all(dir);
}

TEST(FileLock, HolderTextIsADecimalProcessId) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> pid;
    } cases[] = {
        {"1234\n", 1234},
        {"77\r\n", 77},
        {"5", 5},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"0\n", std::nullopt},
        {"12a\n", std::nullopt},
        {"-3\n", std::nullopt},
        {" 12\n", std::nullopt},
        {"99999999999999999999999\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lock_holder_from(c.text), c.pid);
    }
}

}  // namespace
}  // namespace vx::system

TEST(Platform, DesktopSessionFromTheEnvironment) {
    using vx::system::desktop_session_from;
    using vx::system::DesktopSession;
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
