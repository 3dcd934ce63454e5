#pragma once

// Test helpers for the Linux back ends on the test desktop: the GTK fixture window and the X
// tools that drive it.

#include "common/child_process.h"
#include "common/testing/eventually.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vx::capture::testing {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

inline bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Runs a program to its end; its exit code.
inline int run_program(const std::string& program, std::vector<std::string> args) {
    auto out = run_collecting(ChildOptions{program, std::move(args), Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!out) return -1;
    return out->exit_code;
}

inline std::string run_output(const std::string& program, std::vector<std::string> args) {
    auto out = run_collecting(ChildOptions{program, std::move(args), Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    return out ? out->out : std::string();
}

// Waits for a condition that depends on other processes (a window being mapped, an application
// registering with the accessibility bus); every look is a round trip, so it looks every 25 ms.
inline bool eventually(const std::function<bool()>& condition) {
    return vx::testing::eventually(condition, std::chrono::minutes(1), std::chrono::milliseconds(25));
}

// The accessibility bus launcher's org.a11y.Status flags ("IsEnabled", "ScreenReaderEnabled"),
// read and written over the session bus as another client would.
inline std::optional<bool> a11y_status(const char* flag) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus",
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.a11y.Status", flag), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool on = g_variant_get_boolean(value) != 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return on;
}

inline bool set_a11y_status(const char* flag, bool on) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", flag, g_variant_new_boolean(on)), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

// Tests that inject input or change the active window take turns on their desktop, since ctest
// may run them side by side.
class DesktopLock {
public:
    DesktopLock() {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vx-desktop-input.lock";
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    ~DesktopLock() {
        if (m_fd >= 0) close(m_fd);
    }
    DesktopLock(const DesktopLock&) = delete;
    DesktopLock& operator=(const DesktopLock&) = delete;

private:
    int m_fd = -1;
};

// An X server of the test's own (Xvfb), for screens the shared desktop does not have. It picks a
// free display number and reports it on standard output.
class OwnXServer {
public:
    bool start(const std::string& screen) {
        ChildOptions xvfb;
        xvfb.program = "Xvfb";
        // -noreset: a server that resets when its last client leaves refuses connections meanwhile.
        xvfb.args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        xvfb.stdout_mode = Stdio::Pipe;
        auto server = ChildProcess::spawn(xvfb);
        if (!server) return false;
        m_server.emplace(std::move(*server));
        PipeReader out = m_server->take_stdout();
        std::string number;
        char c = 0;
        while (out.read(&c, 1).value_or(0) == 1 && c != '\n') number.push_back(c);
        if (number.empty()) return false;
        display = ":" + number;
        return true;
    }
    // Runs `body` with DISPLAY pointing at this server, then puts the session's display back.
    template <class F>
    auto with_display(F&& body) {
        struct Restore {
            std::optional<std::string> old;
            ~Restore() {
                if (old)
                    ::setenv("DISPLAY", old->c_str(), 1);
                else
                    ::unsetenv("DISPLAY");
            }
        } restore;
        if (const char* now = std::getenv("DISPLAY")) restore.old = now;
        ::setenv("DISPLAY", display.c_str(), 1);
        return body();
    }
    // A program run against this server.
    int run(const std::string& program, const std::vector<std::string>& args) {
        return with_display([&] { return run_program(program, args); });
    }

    std::string display;

private:
    std::optional<ChildProcess> m_server;
};

// The GTK fixture: a window with a button, a focused entry and a label, made active.
class GtkTestWindow {
public:
    static constexpr const char* kTitle = "Vistrel capture test";

    bool start() {
        auto child = ChildProcess::spawn(
            ChildOptions{VX_GTK_TEST_WINDOW, {kTitle}, Stdio::Pipe, Stdio::Pipe, Stdio::Null});
        if (!child) return false;
        m_child.emplace(std::move(*child));
        m_stdin = m_child->take_stdin();
        auto out = m_child->take_stdout();
        std::string text;
        char buffer[512];
        while (text.find("end\n") == std::string::npos) {
            auto n = out.read(buffer, sizeof buffer);
            if (!n || *n == 0) return false;
            text.append(buffer, *n);
        }
        std::istringstream lines(text);
        std::string word;
        while (lines >> word) {
            if (word == "ready") {
                lines >> pid;
            } else if (word != "end") {
                Rect r;
                lines >> r.x >> r.y >> r.w >> r.h;
                rects[word] = r;
            }
        }
        // Make it the active window, as a user's click would.
        std::string id = run_output("xdotool", {"search", "--sync", "--onlyvisible", "--name", kTitle});
        if (auto cut = id.find('\n'); cut != std::string::npos) id.resize(cut);
        if (id.empty()) return false;
        window_id = id;
        return run_program("xdotool", {"windowactivate", "--sync", window_id}) == 0;
    }

    ~GtkTestWindow() {
        m_stdin.close();
        if (m_child) (void)m_child->wait();  // only reaps it: closed stdin ends the window
    }

    int pid = 0;
    std::string window_id;
    std::map<std::string, Rect> rects;

private:
    std::optional<ChildProcess> m_child;
    PipeWriter m_stdin;
};

}  // namespace vx::capture::testing
