// The system's URL opener on a desktop like a person's: a browser of the test known to GIO, or
// only to xdg-open (GIO without its MIME cache, as on a desktop without desktop-file-utils), or
// only to a desktop portal, or to nothing at all. Each case runs the opener in a process of its
// own (vx_auth_browser_probe), with a desktop made under a temporary folder, so that what GIO reads
// and what reaches the program's output are the test's to choose and see.

#include "auth/platform/linux/test_peers.h"
#include "common/testing/eventually.h"
#include "common/testing/unique_temp_dir.h"
#include "system/platform/linux/url_opener_linux.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vx::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_whole(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// One process's state letter from /proc ('Z' for a zombie); nothing once it is gone.
std::optional<char> process_state(pid_t pid) {
    std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

// Waits for a process to end; one of this process's own (an orphan it adopted) is reaped.
bool ends(pid_t pid) {
    return vx::testing::eventually([&] {
        ::waitpid(pid, nullptr, WNOHANG);
        auto state = process_state(pid);
        return !state || *state == 'Z';
    });
}

// The children of a process, as /proc lists them for each of its threads.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream list(read_whole(task.path() / "children"));
        for (pid_t child; list >> child;) found.push_back(child);
    }
    return found;
}

// A desktop of the test: a private HOME whose ~/.local/share/applications holds a browser of the
// test, and empty system folders, so no browser of the machine takes part. The browser records how
// it was started and what it got, talks on both of its streams, fetches a sign-in page like a
// browser (curl following the issuer's redirects to the loopback listener), and then stays until
// the test lets it go.
class TestDesktop {
public:
    enum class Browser { KnownToGio, KnownToXdgOpenOnly, None };

    explicit TestDesktop(Browser browser) : m_root(vx::testing::make_unique_temp_dir("vx-browser")) {
        fs::create_directories(applications());
        fs::create_directories(m_root / "system");
        fs::create_directories(m_root / "config-system");
        std::string text = R"(#!/bin/sh
echo "pid $$" >>'@RECORD@'
echo "gio ${GIO_LAUNCHED_DESKTOP_FILE:+yes}" >>'@RECORD@'
echo "url $1" >>'@RECORD@'
echo 'browser noise on stdout'
echo 'browser noise on stderr' >&2
case "$1" in *'/authorize?'*) '@FETCH@' "$1" ;; esac
echo fetched >>'@RECORD@'
i=0
while [ ! -e '@RELEASE@' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
)";
        replace_all(text, "@RECORD@", record_path().string());
        replace_all(text, "@FETCH@", (testing::issuer_peer_dir() / "fake-browser.sh").string());
        replace_all(text, "@RELEASE@", release_path().string());
        const fs::path script = m_root / "browser.sh";
        write_whole(script, text);
        fs::permissions(script, fs::perms::owner_all);
        if (browser != Browser::None) {
            write_whole(applications() / "vx-test-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n");
        }
        // GIO learns a desktop file's schemes from the MIME cache that desktop-file-utils writes;
        // xdg-open also reads them from the desktop files themselves.
        if (browser == Browser::KnownToGio) {
            EXPECT_EQ(std::system(("update-desktop-database '" + applications().string() + "'").c_str()), 0);
        }
    }
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;
    ~TestDesktop() {
        release();
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    fs::path applications() const { return m_root / "home/.local/share/applications"; }
    fs::path record_path() const { return m_root / "record"; }
    fs::path release_path() const { return m_root / "release"; }
    std::string record() const { return read_whole(record_path()); }
    void release() const { write_whole(release_path(), ""); }

    // The recorded value of one key ("pid", "gio", "url"); "(none)" before it is recorded.
    std::string recorded(const std::string& key) const {
        std::istringstream lines(record());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
            if (line == key) return {};
        }
        return "(none)";
    }

    // The program's environment on this desktop. BROWSER names a program that fails, so that
    // xdg-open's last resort (a list of well-known browsers) finds none of the machine's.
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const {
        std::map<std::string, std::string> values;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            values.erase(name);
        values["HOME"] = (m_root / "home").string();
        values["XDG_DATA_DIRS"] = (m_root / "system").string();
        values["XDG_CONFIG_DIRS"] = (m_root / "config-system").string();
        values["BROWSER"] = "false";
        for (const auto& [name, value] : extra) values[name] = value;
        std::vector<std::string> out;
        for (const auto& [name, value] : values) out.push_back(name + "=" + value);
        return out;
    }

private:
    fs::path m_root;
};

// A program run with its three standard streams on pipes of the test.
class Piped {
public:
    Piped(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_fd[0] = out[0];
        m_fd[1] = err[0];
    }
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;
    ~Piped() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_fd[0], m_fd[1]})
            if (fd >= 0) ::close(fd);
    }

    pid_t pid() const { return m_pid; }

    // Reads standard output up to its first line that starts with `prefix` and gives the rest of
    // that line.
    std::optional<std::string> line_starting(const std::string& prefix) {
        const auto end = std::chrono::steady_clock::now() + 2min;
        while (std::chrono::steady_clock::now() < end) {
            for (std::size_t at; (at = m_text[0].find('\n')) != std::string::npos;) {
                std::string line = m_text[0].substr(0, at);
                m_seen += line + "\n";
                m_text[0].erase(0, at + 1);
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
            }
            if (!read_some(0, 100ms)) break;
        }
        return std::nullopt;
    }

    // Ends its input, waits for it to exit and reads both streams to their end: the end of a
    // stream comes only once no other process holds it open. False when either stream stays open.
    bool finish(std::string& out, std::string& err) {
        ::close(m_in);
        m_in = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        bool ended = true;
        for (int stream = 0; stream < 2; ++stream) {
            const auto end = std::chrono::steady_clock::now() + 1min;
            while (m_fd[stream] >= 0 && std::chrono::steady_clock::now() < end) read_some(stream, 100ms);
            ended = ended && m_fd[stream] < 0;
        }
        out = m_seen + m_text[0];
        err = m_text[1];
        return ended;
    }

private:
    // Reads what is there within `wait`; false at the stream's end.
    bool read_some(int stream, std::chrono::milliseconds wait) {
        if (m_fd[stream] < 0) return false;
        pollfd ready{m_fd[stream], POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buffer[4096];
        const ssize_t got = ::read(m_fd[stream], buffer, sizeof buffer);
        if (got <= 0) {
            ::close(m_fd[stream]);
            m_fd[stream] = -1;
            return false;
        }
        m_text[stream].append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_fd[2] = {-1, -1};
    std::string m_text[2];
    std::string m_seen;
};

// The probe's orphans (the browser, xdg-open) come to this process rather than to the machine's
// init, so that the test sees them outlive the probe and reaps them itself once let go.
class Subreaper {
public:
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
    ~Subreaper() {
        vx::testing::eventually([&] {
            bool left = false;
            for (pid_t child : children_of(::getpid())) {
                if (std::find(m_kept.begin(), m_kept.end(), child) != m_kept.end()) continue;
                if (::waitpid(child, nullptr, WNOHANG) == 0) left = true;
            }
            return !left;
        });
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // Children the test started itself (the issuer) are not reaped here.
    void keep_current_children() { m_kept = children_of(::getpid()); }

private:
    std::vector<pid_t> m_kept;
};

std::vector<std::string> probe(const std::string& mode, const std::string& target) {
    return {VX_BROWSER_PROBE, mode, target};
}

// What one of the system's own tools says on this desktop.
std::string tool_output(const TestDesktop& desktop, const std::string& command) {
    Piped tool({"/bin/sh", "-c", command}, desktop.environment());
    std::string out, err;
    tool.finish(out, err);
    return out;
}

TEST(SystemBrowser, OpensWhereverTheDesktopCan) {
    Subreaper subreaper;
    struct Case {
        const char* name;
        TestDesktop::Browser browser;
        const char* gio_says;
        const char* launched_by_gio;
    };
    const Case cases[] = {
        {"GIO knows the browser", TestDesktop::Browser::KnownToGio, "Default application", "yes"},
        {"only xdg-open knows it", TestDesktop::Browser::KnownToXdgOpenOnly, "No default applications", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDesktop desktop(c.browser);
        EXPECT_NE(tool_output(desktop, "gio mime x-scheme-handler/https").find(c.gio_says), std::string::npos);
        EXPECT_EQ(tool_output(desktop, "xdg-settings get default-web-browser"), "vx-test-browser.desktop\n");

        Piped program(probe("open", "https://example.test/terms"), desktop.environment());
        EXPECT_EQ(program.line_starting("result: "), "opened");
        ASSERT_TRUE(vx::testing::eventually([&] { return desktop.record().find("fetched") != std::string::npos; }));
        EXPECT_EQ(desktop.recorded("url"), "https://example.test/terms");
        EXPECT_EQ(desktop.recorded("gio"), c.launched_by_gio);

        // The browser runs in a session of its own and is nobody's zombie once it ends: xdg-open,
        // which waits for a browser it started itself, is reaped by the program when it exits.
        const pid_t browser = std::stoi(desktop.recorded("pid"));
        EXPECT_NE(::getsid(browser), ::getsid(0));
        desktop.release();
        EXPECT_TRUE(ends(browser));
        EXPECT_TRUE(vx::testing::eventually([&] { return children_of(program.pid()).empty(); }))
            << "the program still has a child (a zombie?)";
        std::string out, err;
        EXPECT_TRUE(program.finish(out, err)) << "the browser holds the program's output open";
        EXPECT_EQ(out.find("browser noise"), std::string::npos) << out;
        EXPECT_EQ(err.find("browser noise"), std::string::npos) << err;
    }
}

TEST(SystemBrowser, SaysWhatToSetWhenNothingCanOpenThePage) {
    TestDesktop desktop(TestDesktop::Browser::None);
    EXPECT_EQ(tool_output(desktop, "xdg-settings get default-web-browser"), "");
    // However slowly xdg-open gives up on a loaded machine, its failure is waited for.
    Piped program(probe("open", "https://example.test/terms"),
                  desktop.environment({{"VX_PROBE_XDG_OPEN_HANDOVER_MS", "120000"}}));
    EXPECT_EQ(program.line_starting("result: "), std::string(vx::system::kNoBrowserText));
    EXPECT_EQ(desktop.record(), "");
}

// A stand-in for the desktop portal on the session bus: it records the addresses OpenURI gets.
class FakePortal {
public:
    FakePortal() {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] { serve(); });
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;
    ~FakePortal() {
        g_main_loop_quit(m_loop);
        g_main_context_wakeup(m_context);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    bool wait_owned() {
        return vx::testing::eventually([&] { return m_owned.load() || m_failed.load(); }) && m_owned.load();
    }
    std::vector<std::string> opened() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }

private:
    void serve() {
        g_main_context_push_thread_default(m_context);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        guint object = 0, name = 0;
        if (bus == nullptr) {
            m_failed = true;
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.portal.OpenURI'><method name='OpenURI'>"
                "<arg type='s' name='parent_window' direction='in'/><arg type='s' name='uri' direction='in'/>"
                "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/>"
                "</method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable{&FakePortal::on_call, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            name = g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                &FakePortal::on_acquired, &FakePortal::on_lost, this, nullptr);
        }
        g_main_loop_run(m_loop);
        if (bus != nullptr) {
            if (name != 0) g_bus_unown_name(name);
            if (object != 0) g_dbus_connection_unregister_object(bus, object);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(m_context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* uri = nullptr;
        g_variant_get_child(parameters, 1, "&s", &uri);
        auto* portal = static_cast<FakePortal*>(self);
        {
            std::lock_guard<std::mutex> lock(portal->m_mutex);
            portal->m_opened.emplace_back(uri != nullptr ? uri : "");
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1/t"));
    }
    static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakePortal*>(self)->m_owned = true;
    }
    static void on_lost(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakePortal*>(self)->m_failed = true;
    }

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_owned{false};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
    std::thread m_thread;
};

TEST(SystemBrowser, AsksARunningPortalWhenNothingElseCan) {
    TestDesktop desktop(TestDesktop::Browser::None);
    FakePortal portal;
    ASSERT_TRUE(portal.wait_owned()) << "could not own the portal's name on the session bus";
    Piped program(probe("open", "https://example.test/privacy"),
                  desktop.environment({{"VX_PROBE_XDG_OPEN_HANDOVER_MS", "120000"}}));
    EXPECT_EQ(program.line_starting("result: "), "opened");
    EXPECT_EQ(portal.opened(), std::vector<std::string>{"https://example.test/privacy"});
}

// The whole sign-in through the desktop's browser where only xdg-open knows it: the page reaches
// the browser of the test, which completes the sign-in against the issuer; the address is in the
// program's log, the browser's chatter is not in the program's output, and the browser is still
// running after the program has ended.
TEST(SystemBrowser, SignInReachesTheDesktopsBrowserAndCompletes) {
    Subreaper subreaper;
    testing::IssuerPeer issuer;
    ASSERT_TRUE(issuer.ready()) << issuer.problem();
    subreaper.keep_current_children();
    TestDesktop desktop(TestDesktop::Browser::KnownToXdgOpenOnly);
    ASSERT_NE(tool_output(desktop, "gio mime x-scheme-handler/https").find("No default applications"),
              std::string::npos);
    ASSERT_EQ(tool_output(desktop, "xdg-settings get default-web-browser"), "vx-test-browser.desktop\n");

    Piped program(probe("sign-in", issuer.origin()), desktop.environment());
    EXPECT_EQ(program.line_starting("result: "), "signed in as user-123");
    const std::string url = desktop.recorded("url");
    EXPECT_EQ(url.rfind(issuer.origin() + "/api/auth/oauth2/authorize?response_type=code&", 0), 0u) << url;
    EXPECT_NE(desktop.record().find("fetched"), std::string::npos);

    const pid_t browser = std::stoi(desktop.recorded("pid"));
    std::string out, err;
    EXPECT_TRUE(program.finish(out, err)) << "the browser holds the program's output open";
    EXPECT_NE(out.find(url), std::string::npos) << "the sign-in address is not in the log:\n" << out;
    EXPECT_EQ(out.find("code_verifier"), std::string::npos) << out;
    EXPECT_EQ(out.find("browser noise"), std::string::npos) << out;
    EXPECT_EQ(err.find("browser noise"), std::string::npos) << err;
    // The program is gone; its browser is not.
    auto state = process_state(browser);
    ASSERT_TRUE(state.has_value()) << "the browser ended with the program";
    EXPECT_NE(*state, 'Z');
    EXPECT_NE(::getsid(browser), ::getsid(0));
    desktop.release();
    EXPECT_TRUE(ends(browser));
}

}  // namespace
}  // namespace vx::auth
