// The accessibility capture against real applications on the test desktop: the program (the e2e
// host: setup, shutdown and the WebKitGTK shell as shipped) records while a GTK window, Firefox
// and Chromium take turns in front, and another process reads the program's own accessibility
// tree while it records. The accessibility bus is read here through D-Bus directly, as a screen
// reader would. Needs the peers for the uploads that follow a stop (scripts/test.d/70-e2e.sh);
// without them every test here is skipped.
#include "capture/platform/linux/desktop_test_support.h"
#include "common/env.h"
#include "common/json.h"
#include "e2e/e2e_support.h"
#include "e2e/host_process.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::ordered_json;
using vx::capture::testing::a11y_status;
using vx::capture::testing::DesktopLock;
using vx::capture::testing::GtkTestWindow;
using vx::capture::testing::run_output;
using vx::capture::testing::run_program;
using vx::capture::testing::set_a11y_status;
using vx::e2e::read_file;
using vx::e2e::wait_for_video;
using vx::e2e::wait_until;
using Clock = std::chrono::steady_clock;

// --- The accessibility bus, read from this process --------------------------------------------------

struct Object {
    std::string bus, path;
};

class A11yBus {
public:
    A11yBus() {
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (session == nullptr) return;
        GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(session);
        if (reply == nullptr) return;
        const gchar* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        m_bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_variant_unref(reply);
    }
    ~A11yBus() {
        if (m_bus != nullptr) g_object_unref(m_bus);
    }
    A11yBus(const A11yBus&) = delete;
    A11yBus& operator=(const A11yBus&) = delete;
    bool ok() const { return m_bus != nullptr; }

    GVariant* call(const Object& o, const char* interface, const char* method, GVariant* args, const char* reply_type,
                   int timeout_ms = 5000) {
        return g_dbus_connection_call_sync(m_bus, o.bus.c_str(), o.path.c_str(), interface, method, args,
                                           G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
                                           nullptr);
    }

    std::vector<Object> children(const Object& o) {
        std::vector<Object> out;
        GVariant* reply = call(o, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
        if (reply == nullptr) return out;
        GVariantIter* it = nullptr;
        g_variant_get(reply, "(a(so))", &it);
        const gchar* bus = nullptr;
        const gchar* path = nullptr;
        while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
        g_variant_iter_free(it);
        g_variant_unref(reply);
        return out;
    }
    std::vector<Object> applications() {
        return children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
    }

    std::optional<std::string> name(const Object& o, int timeout_ms = 5000) {
        GVariant* reply = call(o, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)", timeout_ms);
        if (reply == nullptr) return std::nullopt;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string out = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }
    std::uint32_t role(const Object& o) {
        GVariant* reply = call(o, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
        if (reply == nullptr) return 0;
        guint32 r = 0;
        g_variant_get(reply, "(u)", &r);
        g_variant_unref(reply);
        return r;
    }
    std::optional<pid_t> pid(const std::string& bus) {
        GVariant* reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
        if (reply == nullptr) return std::nullopt;
        guint32 p = 0;
        g_variant_get(reply, "(u)", &p);
        g_variant_unref(reply);
        return static_cast<pid_t>(p);
    }
    std::optional<vx::capture::testing::Rect> extents(const Object& o) {
        GVariant* reply = call(o, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0), "((iiii))");
        if (reply == nullptr) return std::nullopt;
        vx::capture::testing::Rect r;
        g_variant_get(reply, "((iiii))", &r.x, &r.y, &r.w, &r.h);
        g_variant_unref(reply);
        return r;
    }

    // The application whose process is `pid`.
    std::optional<Object> application_of(pid_t pid) {
        for (auto& app : applications())
            if (this->pid(app.bus) == pid) return app;
        return std::nullopt;
    }

    // The first element below `root` with this role and name, breadth first.
    std::optional<Object> find(const Object& root, std::uint32_t role, const std::string& name, int limit = 3000) {
        std::vector<Object> queue{root};
        for (std::size_t i = 0; i < queue.size() && static_cast<int>(i) < limit; ++i) {
            if (this->role(queue[i]) == role && this->name(queue[i]) == name) return queue[i];
            for (auto& c : children(queue[i])) queue.push_back(std::move(c));
        }
        return std::nullopt;
    }

private:
    GDBusConnection* m_bus = nullptr;
};

// --- The browsers ------------------------------------------------------------------------------------

// Every request a browser makes on its own goes to a closed port on 127.0.0.1; the pages are files.
constexpr const char* kFirefoxPrefs = R"(user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.socks_remote_dns", true);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.proxy.allow_hijacking_localhost", true);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.trr.mode", 5);
user_pref("app.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("dom.push.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
)";

void write_page(const fs::path& path, const std::string& title, const std::string& button) {
    std::ofstream(path) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>" << title
                        << "</title></head><body><h1>" << title << "</h1><p><button>" << button
                        << "</button></p><p><input aria-label=\"Page field\" value=\"typed\"></p></body></html>\n";
}

struct Browser {
    std::string title;   // the page's title, part of the window's
    std::string button;  // the page button's name
    std::optional<vx::ChildProcess> process;
    std::optional<Object> app;
    std::optional<Object> page_button;
    std::string window;  // X window id
};

class AccessibleApps : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = vx::env_var("VX_PEER_BACKEND_URL");
        auto issuer = vx::env_var("VX_PEER_ISSUER");
        if (!backend || !issuer)
            GTEST_SKIP() << "VX_PEER_BACKEND_URL / VX_PEER_ISSUER not set: the peers are not running";
        if (!vx::env_var("DISPLAY")) GTEST_SKIP() << "needs the test desktop session";
        m_backend = *backend;
        m_issuer = *issuer;
        char pattern[] = "/tmp/vx-a11y-apps-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // Earlier tests may have left a window-manager menu open; it would take the clicks.
        run_program("xdotool", {"key", "Escape"});
    }
    void TearDown() override {
        if (m_dir.empty()) return;
        if (!HasFailure())
            fs::remove_all(m_dir);
        else
            std::cerr << "kept for inspection: " << m_dir << "\n";
    }

    std::unique_ptr<vx::e2e::HostProcess> start_program() {
        auto host = std::make_unique<vx::e2e::HostProcess>(
            VX_E2E_HOST, m_dir / "program.log",
            std::map<std::string, std::optional<std::string>>{{"XDG_DATA_HOME", (m_dir / "data").string()},
                                                              {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                                              {"VX_BACKEND_URL", m_backend},
                                                              {"VX_ZELVANE_ISSUER", m_issuer},
                                                              {"VX_BACKEND_TOKEN", std::nullopt}});
        EXPECT_TRUE(host->ready()) << read_file(m_dir / "program.log");
        return host;
    }

    std::optional<ordered_json> ok(vx::e2e::HostProcess& host, const std::string& cmd,
                                   ordered_json args = ordered_json::object()) {
        auto answer = host.call(cmd, std::move(args), 60s);
        EXPECT_TRUE(answer && answer->first) << cmd << ": " << (answer ? vx::dump(answer->second) : "no answer");
        if (!answer || !answer->first) return std::nullopt;
        return answer->second;
    }

    // Closes the window as a user would and waits for the program to end.
    void close_normally(std::unique_ptr<vx::e2e::HostProcess>& host) {
        (void)host->call("close_window", ordered_json::object(), 10s);
        EXPECT_EQ(host->wait_exit(60s), std::optional<int>(0)) << read_file(m_dir / "program.log");
        host.reset();
    }

    void start_firefox(Browser& b) {
        const fs::path profile = m_dir / "firefox-profile";
        fs::create_directories(profile);
        std::ofstream(profile / "user.js") << kFirefoxPrefs;
        const fs::path page = m_dir / "firefox.html";
        write_page(page, b.title, b.button);
        auto child = vx::ChildProcess::spawn(vx::ChildOptions{
            "firefox-esr",
            {"--no-remote", "--new-instance", "--profile", profile.string(), "file://" + page.string()}});
        ASSERT_TRUE(child) << "firefox-esr: " << child.error().message;
        b.process.emplace(std::move(*child));
    }

    void start_chromium(Browser& b) {
        const fs::path page = m_dir / "chromium.html";
        write_page(page, b.title, b.button);
        // As root Chromium runs only without its sandbox; the other flags keep it off the network.
        auto child = vx::ChildProcess::spawn(
            vx::ChildOptions{"chromium",
                             {"--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              "--proxy-server=127.0.0.1:9", "--user-data-dir=" + (m_dir / "chromium-profile").string(),
                              "--force-renderer-accessibility", "file://" + page.string()}});
        ASSERT_TRUE(child) << "chromium: " << child.error().message;
        b.process.emplace(std::move(*child));
    }

    // Waits for the browser's page button in its accessibility tree and for its window.
    void wait_for_page(A11yBus& bus, Browser& b) {
        EXPECT_TRUE(wait_until(
            [&] {
                for (auto& app : bus.applications()) {
                    for (auto& frame : bus.children(app)) {
                        auto name = bus.name(frame);
                        if (!name || name->find(b.title) == std::string::npos) continue;
                        if (auto button = bus.find(frame, ATSPI_ROLE_PUSH_BUTTON, b.button)) {
                            b.app = app;
                            b.page_button = button;
                            return true;
                        }
                    }
                }
                return false;
            },
            240s, 1s))
            << b.title << ": no page button in the accessibility tree";
        std::string ids = run_output("xdotool", {"search", "--onlyvisible", "--name", b.title});
        std::istringstream(ids) >> b.window;
        EXPECT_FALSE(b.window.empty()) << b.title << ": no window";
    }

    std::string m_backend, m_issuer;
    fs::path m_dir;
};

std::vector<vx::json> json_lines(const fs::path& path) {
    std::vector<vx::json> out;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);)
        if (auto parsed = vx::parse_json(line)) out.push_back(std::move(*parsed));
    return out;
}

void activate(const std::string& window) { run_program("xdotool", {"windowactivate", "--sync", window}); }

vx::capture::testing::Rect window_rect(const std::string& window) {
    vx::capture::testing::Rect r;
    std::istringstream lines(run_output("xdotool", {"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const int v = std::atoi(line.c_str() + eq + 1);
        const std::string key = line.substr(0, eq);
        if (key == "X") r.x = v;
        if (key == "Y") r.y = v;
        if (key == "WIDTH") r.w = v;
        if (key == "HEIGHT") r.h = v;
    }
    return r;
}

bool inside(const vx::capture::testing::Rect& a, const vx::capture::testing::Rect& outer) {
    return a.w > 0 && a.h > 0 && a.x >= outer.x && a.y >= outer.y && a.x + a.w <= outer.x + outer.w &&
           a.y + a.h <= outer.y + outer.h;
}

void click_at(const vx::capture::testing::Rect& r) {
    run_program("xdotool", {"mousemove", "--sync", std::to_string(r.cx()), std::to_string(r.cy())});
    run_program("xdotool", {"click", "1"});
}

TEST_F(AccessibleApps, SnapshotsEverySecondAndClickTargetsWithGtkFirefoxAndChromiumInFront) {
    DesktopLock desktop;
    // A desktop without a screen reader: the switch is off until the program turns it on.
    ASSERT_TRUE(set_a11y_status("IsEnabled", false));
    auto host = start_program();
    ASSERT_TRUE(host->ready());
    EXPECT_EQ(a11y_status("IsEnabled"), true) << "the program did not turn the accessibility switch on";

    // Started after the program, as a user would: each exposes its tree only because of the switch
    // (Chromium's page needs its flag as well).
    GtkTestWindow gtk;
    ASSERT_TRUE(gtk.start());
    Browser firefox{"Vistrel Firefox page", "Firefox page button", {}, {}, {}, {}};
    Browser chromium{"Vistrel Chromium page", "Chromium page button", {}, {}, {}, {}};
    start_firefox(firefox);
    start_chromium(chromium);
    if (HasFatalFailure()) return;
    A11yBus bus;
    ASSERT_TRUE(bus.ok());
    wait_for_page(bus, firefox);
    wait_for_page(bus, chromium);
    if (HasFailure()) return;

    // Ten seconds of recording: the GTK window, then Firefox, then Chromium in front, with a click
    // on each browser's page button.
    activate(gtk.window_id);
    auto id = ok(*host, "start_recording", {{"name", "accessible apps"}});
    ASSERT_TRUE(id && id->is_string());
    const auto started = Clock::now();
    std::this_thread::sleep_until(started + 3300ms);  // the length of the GTK turn, not a wait for anything
    for (Browser* b : {&firefox, &chromium}) {
        activate(b->window);
        // The page's extents follow the window once the browser has seen it raised.
        const auto window = window_rect(b->window);
        std::optional<vx::capture::testing::Rect> at;
        EXPECT_TRUE(wait_until([&] { return (at = bus.extents(*b->page_button)) && inside(*at, window); }, 30s, 100ms))
            << b->title << ": the page button is not inside the window";
        ASSERT_TRUE(at);
        click_at(*at);
        std::this_thread::sleep_until(started + (b == &firefox ? 6600ms : 10300ms));
    }
    ASSERT_TRUE(ok(*host, "stop_recording"));
    const fs::path session = m_dir / "data/com.zelvane.vistrel/sessions" / id->get<std::string>();

    // A snapshot about every second, none more than 1.3 s after the one before, of each window.
    auto snapshots = json_lines(session / "a11y.jsonl");
    EXPECT_GE(snapshots.size(), 9u) << read_file(session / "a11y.jsonl");
    std::set<std::string> titles;
    std::string times;
    for (const auto& s : snapshots) times += std::to_string(s["t_ms"].get<std::int64_t>()) + " ";
    std::cout << snapshots.size() << " snapshots at t_ms " << times << "\n";
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        titles.insert(snapshots[i].value("window_title", ""));
        if (i == 0) continue;
        const auto gap = snapshots[i]["t_ms"].get<std::int64_t>() - snapshots[i - 1]["t_ms"].get<std::int64_t>();
        EXPECT_LE(gap, 1300) << "snapshot " << i;
    }
    auto seen = [&](const std::string& part) {
        return std::any_of(titles.begin(), titles.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(seen(GtkTestWindow::kTitle));
    EXPECT_TRUE(seen(firefox.title));
    EXPECT_TRUE(seen(chromium.title));
    // The browsers' snapshots reach into their pages: the focus is in the page's document.
    for (const Browser* b : {&firefox, &chromium}) {
        SCOPED_TRACE(b->title);
        bool in_page = false;
        for (const auto& s : snapshots)
            for (const auto& n : s["nodes"])
                in_page = in_page || (n["role"] == "document" && n.value("name", "") == b->title);
        EXPECT_TRUE(in_page);
    }

    // Each press on a page button carries that button, read at the press.
    std::vector<std::string> targets;
    for (const auto& e : json_lines(session / "events.jsonl"))
        if (e["type"] == "mouse_down" && e.contains("target"))
            targets.push_back(e["target"]["role"].get<std::string>() + ":" + e["target"].value("name", ""));
    EXPECT_EQ(targets, (std::vector<std::string>{"button:" + firefox.button, "button:" + chromium.button}))
        << read_file(session / "events.jsonl");

    close_normally(host);
    EXPECT_EQ(a11y_status("IsEnabled"), false) << "the switch was not put back at exit";
}

// Another process asks for the program's own accessible name before, during and after a recording.
TEST_F(AccessibleApps, OwnNameAnswersPromptlyBeforeDuringAndAfterARecording) {
    auto host = start_program();
    ASSERT_TRUE(host->ready());
    // Measured once the window is up and drawn, as a screen reader would meet it.
    EXPECT_TRUE(host->wait_event("first_paint", 60s));
    A11yBus bus;
    ASSERT_TRUE(bus.ok());
    std::optional<Object> own;
    ASSERT_TRUE(wait_until([&] { return (own = bus.application_of(host->pid())).has_value(); }, 60s))
        << "the program is not on the accessibility bus";

    // Each phase asks ten times; every answer must come within 250 ms. A reader that holds the
    // program's own bus connection takes 800 ms and more; a busy 2-core machine adds tens of ms.
    auto phase = [&](const char* name) {
        SCOPED_TRACE(name);
        std::vector<long> ms;
        for (int i = 0; i < 10; ++i) {
            const auto asked = Clock::now();
            auto answer = bus.name(*own, 5000);
            ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
            EXPECT_TRUE(answer && !answer->empty());
            std::this_thread::sleep_for(150ms);  // spreads the questions over the phase
        }
        std::string all;
        for (long m : ms) all += std::to_string(m) + " ";
        std::cout << name << ": " << all << "ms\n";
        EXPECT_LE(*std::max_element(ms.begin(), ms.end()), 250) << all;
    };
    phase("before");
    auto id = ok(*host, "start_recording", {{"name", "own name"}});
    ASSERT_TRUE(id && id->is_string());
    phase("during");
    EXPECT_TRUE(wait_for_video(m_dir / "data/com.zelvane.vistrel/sessions" / id->get<std::string>()));
    ASSERT_TRUE(ok(*host, "stop_recording"));
    phase("after");
    close_normally(host);
}

// The switch goes back to what it was when the program exits through its window.
TEST_F(AccessibleApps, AccessibilitySwitchIsOnWhileTheProgramRunsAndPutBackAtExit) {
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "on before" : "off before");
        ASSERT_TRUE(set_a11y_status("IsEnabled", before));
        auto host = start_program();
        ASSERT_TRUE(host->ready());
        EXPECT_EQ(a11y_status("IsEnabled"), true);
        close_normally(host);
        EXPECT_EQ(a11y_status("IsEnabled"), before);
    }
    EXPECT_TRUE(set_a11y_status("IsEnabled", false));
}

}  // namespace
