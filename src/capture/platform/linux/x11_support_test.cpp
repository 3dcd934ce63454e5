// X11 window queries on a real server: process lookup without _NET_WM_PID, and windows that are
// gone by the time they are asked about.

#include "capture/platform/linux/desktop_test_support.h"
#include "capture/platform/linux/x11_support.h"

#include <X11/Xatom.h>
#include <unistd.h>

namespace vx::capture {
namespace {

class X11SupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_display()) GTEST_SKIP() << "needs the test desktop (scripts/lib/desktop-session)";
        ASSERT_TRUE(connection.valid());
    }
    x11::Connection connection;
};

TEST_F(X11SupportTest, OwnerFoundThroughTheResourceExtensionWithoutWmPid) {
    Display* d = connection.get();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSync(d, False);
    EXPECT_EQ(x11::window_pid(d, w), getpid());
    // With the property set, the property is what counts.
    const long claimed = 1;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&claimed), 1);
    XSync(d, False);
    EXPECT_EQ(x11::window_pid(d, w), 1);
    XDestroyWindow(d, w);
    XSync(d, False);
}

TEST_F(X11SupportTest, VanishedWindowsGiveNothingAndTheProgramGoesOn) {
    Display* d = connection.get();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(d, w, "short-lived");
    XSync(d, False);
    XDestroyWindow(d, w);
    XSync(d, False);
    // Each of these makes the server answer with an error for the gone window.
    EXPECT_FALSE(x11::window_title(d, w));
    EXPECT_FALSE(x11::client_window_at(d, -5, -5));
    // The resource extension still names the client an id belonged to; an id of no client gives
    // nothing.
    EXPECT_EQ(x11::window_pid(d, w), getpid());
    EXPECT_FALSE(x11::window_pid(d, 0x7fffff0));
}

TEST(X11Support, AppNameOfAProcess) {
    auto app = x11::process_app_name(getpid());
    ASSERT_TRUE(app);
    EXPECT_EQ(*app, "vx_capture_tests");
    EXPECT_FALSE(x11::process_app_name(0));
    EXPECT_FALSE(x11::process_app_name(-5));
}

}  // namespace
}  // namespace vx::capture
