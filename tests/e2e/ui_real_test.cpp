// The real program with its real page, driven only as a person would: xdotool clicks and typing
// in its window on the test desktop, against the issuer, the backend stub and the object store on
// 127.0.0.1 (scripts/test.d/70-e2e.sh). The page is read through its accessibility tree (names,
// roles and screen extents of its controls, which also give the click points) and through
// screenshots of the window (colours of what the tree does not carry). Screenshots are kept under
// the build folder for a person to look at.
#include "common/env.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/url.h"
#include "e2e/backend_control.h"
#include "e2e/e2e_support.h"
#include "e2e/sql_rows.h"
#include "capture/platform/linux/small_volume.h"

#include <atspi/atspi.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::e2e::c_argv;
using vx::e2e::read_file;
using vx::e2e::run_capture;
using vx::e2e::sha256_hex;
using vx::e2e::sql_rows;
using vx::e2e::wait_for_video;
using vx::e2e::wait_until;

// --- The page's accessibility tree -------------------------------------------------------------

struct Control {
    std::string role;
    std::string name;
    std::string text;
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

template <class T>
struct Ref {
    T* p = nullptr;
    explicit Ref(T* t = nullptr) : p(t) {}
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            if (p) g_object_unref(p);
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (p) g_object_unref(p);
    }
};

std::string take(gchar* s, GError* e) {
    if (e) g_error_free(e);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

Control describe(AtspiAccessible* a) {
    Control c;
    GError* e = nullptr;
    c.role = take(atspi_accessible_get_role_name(a, &e), e);
    e = nullptr;
    c.name = take(atspi_accessible_get_name(a, &e), e);
    if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
        e = nullptr;
        int count = atspi_text_get_character_count(t, &e);
        if (e) g_error_free(e);
        e = nullptr;
        if (count > 0) c.text = take(atspi_text_get_text(t, 0, count, &e), e);
        g_object_unref(t);
    }
    if (AtspiComponent* comp = atspi_accessible_get_component_iface(a)) {
        e = nullptr;
        AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, &e);
        if (e) g_error_free(e);
        if (r) {
            c.x = r->x, c.y = r->y, c.w = r->width, c.h = r->height;
            g_free(r);
        }
        g_object_unref(comp);
    }
    return c;
}

int children(AtspiAccessible* a) {
    GError* e = nullptr;
    int n = atspi_accessible_get_child_count(a, &e);
    if (e) {
        g_error_free(e);
        return 0;
    }
    return n;
}

Ref<AtspiAccessible> child(AtspiAccessible* a, int i) {
    GError* e = nullptr;
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &e);
    if (e) g_error_free(e);
    return Ref<AtspiAccessible>(c);
}

void collect(AtspiAccessible* a, std::vector<Control>& out, int depth = 0) {
    if (depth > 40) return;
    out.push_back(describe(a));
    for (int i = 0, n = children(a); i < n; ++i)
        if (auto c = child(a, i); c.p) collect(c.p, out, depth + 1);
}

Ref<AtspiAccessible> find_document(AtspiAccessible* a, int depth = 0) {
    if (depth > 12) return Ref<AtspiAccessible>();
    GError* e = nullptr;
    if (atspi_accessible_get_role(a, &e) == ATSPI_ROLE_DOCUMENT_WEB && e == nullptr)
        return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(a)));
    if (e) g_error_free(e);
    for (int i = 0, n = children(a); i < n; ++i)
        if (auto c = child(a, i); c.p)
            if (auto d = find_document(c.p, depth + 1); d.p) return d;
    return Ref<AtspiAccessible>();
}

// The page's document, found once through the program's window and then held: later reads go to
// the page's own (web) process directly. Once a recording has started, the program's main process
// no longer answers accessibility requests, so a walk from the desktop would stall there.
class PageTree {
public:
    bool attach(pid_t pid) {
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        for (int i = 0, n = children(desktop.p); i < n; ++i) {
            auto app = child(desktop.p, i);
            if (!app.p) continue;
            GError* e = nullptr;
            guint app_pid = atspi_accessible_get_process_id(app.p, &e);
            if (e) {
                g_error_free(e);
                continue;
            }
            if (static_cast<pid_t>(app_pid) != pid) continue;
            // Until the page has loaded, the view shows an empty document that the page's own
            // replaces; held, it would stay empty for good. Only a document with content counts.
            m_document = find_document(app.p);
            return m_document.p != nullptr && children(m_document.p) > 0;
        }
        return false;
    }
    std::vector<Control> controls() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::vector<Control> out;
        if (m_document.p) collect(m_document.p, out);
        return out;
    }
    std::optional<Control> find(const std::string& role, const std::string& name) {
        for (auto& c : controls())
            if (c.role == role &&
                (c.name == name || (name.back() == '*' && c.name.rfind(name.substr(0, name.size() - 1), 0) == 0)))
                return c;
        return std::nullopt;
    }
    bool has_text(const std::string& text) {
        for (auto& c : controls())
            if (c.text == text) return true;
        return false;
    }
    std::string dump() {
        std::string out;
        for (auto& c : controls())
            out += fmt::format("{} '{}' ({},{} {}x{}) text='{}'\n", c.role, c.name, c.x, c.y, c.w, c.h, c.text);
        return out;
    }

private:
    Ref<AtspiAccessible> m_document;
};

// --- The program and its window ------------------------------------------------------------------

class Program {
public:
    Program(const fs::path& log, const std::map<std::string, std::string>& env) {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        vars.erase("VX_BACKEND_TOKEN");
        for (const auto& [k, v] : env) vars[k] = v;
        std::vector<std::string> envs;
        for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
        auto envp = c_argv(envs);
        std::vector<std::string> argv = {VX_PROGRAM};
        auto args = c_argv(argv);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    bool alive() { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
};

Geometry geometry(const std::string& window) {
    Geometry g;
    std::istringstream lines(run_capture({"xdotool", "getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        int v = std::atoi(line.c_str() + eq + 1);
        std::string k = line.substr(0, eq);
        if (k == "X") g.x = v;
        if (k == "Y") g.y = v;
        if (k == "WIDTH") g.w = v;
        if (k == "HEIGHT") g.h = v;
    }
    return g;
}

// Counts the pixels of exactly `colour` ("#rrggbb") in a part of a screenshot.
long count_colour(const fs::path& shot, int x, int y, int w, int h, const std::string& colour) {
    std::string out = run_capture({"convert", shot.string(), "-crop", fmt::format("{}x{}+{}+{}", w, h, x, y), "+repage",
                                   "-alpha", "off", "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque",
                                   colour, "-format", "%[fx:round(mean*w*h)]", "info:"});
    return out.empty() ? -1 : std::atol(out.c_str());
}

std::string pixel(const fs::path& shot, int x, int y) {
    return run_capture(
        {"convert", shot.string(), "-alpha", "off", "-format", fmt::format("%[hex:p{{{},{}}}]", x, y), "info:"});
}

// Crisp White, the theme of a fresh profile.
constexpr const char* kBlue = "#0A06F7";
constexpr const char* kGreen = "#0A7A3C";
constexpr const char* kRedSoft = "#FFE7E2";

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = vx::env_var("VX_PEER_BACKEND_URL");
        auto issuer = vx::env_var("VX_PEER_ISSUER");
        if (!backend || !issuer)
            GTEST_SKIP() << "VX_PEER_BACKEND_URL / VX_PEER_ISSUER not set: the peers are not running";
        if (!vx::env_var("DISPLAY")) GTEST_SKIP() << "needs the test desktop session";
        ASSERT_EQ(atspi_init() <= 1, true) << "no accessibility bus";
        m_backend = *backend;
        m_issuer = *issuer;
        char pattern[] = "/tmp/vx-ui-real-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_data = m_dir / "data";
        fs::create_directories(m_shots);
        for (const auto& e : fs::directory_iterator(m_shots)) fs::remove(e.path());
        // The "browser": GIO opens http(s) URLs with the curl stand-in of the sign-in tests.
        fs::create_directories(m_dir / "data/applications");
        fs::create_directories(m_dir / "config");
        std::ofstream(m_dir / "data/applications/vx-ui-real-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << VX_FAKE_BROWSER
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(m_dir / "config/mimeapps.list") << "[Default Applications]\n"
                                                         "x-scheme-handler/http=vx-ui-real-browser.desktop\n"
                                                         "x-scheme-handler/https=vx-ui-real-browser.desktop\n";
        clear_keyring();
        control("/_test/reset");
        // Earlier tests on this desktop click at random places; a click on the bare desktop opens
        // the window manager's menu, which takes every later click until it is dismissed.
        run_capture({"xdotool", "key", "Escape"});
        run_capture({"xdotool", "key", "Escape"});
    }
    void TearDown() override {
        m_program.reset();
        if (m_dir.empty()) return;
        clear_keyring();
        if (!HasFailure())
            fs::remove_all(m_dir);
        else
            std::cerr << "kept for inspection: " << m_dir << "\nscreenshots: " << m_shots << "\n";
    }

    static void clear_keyring() {
        run_capture({"secret-tool", "clear", "service", "com.zelvane.vistrel", "account", "zelvane-session"});
    }

    vx::json control(const std::string& path, const vx::json& body = vx::json::object()) {
        return vx::e2e::backend_control(*m_client, m_backend, path, body);
    }

    // `data_home` in place of the test's own folder holds the program's data (and the browser entry).
    void start(const fs::path& data_home = {}) {
        if (!data_home.empty()) {
            m_data = data_home;
            fs::create_directories(m_data / "applications");
            fs::copy_file(m_dir / "data/applications/vx-ui-real-browser.desktop",
                          m_data / "applications/vx-ui-real-browser.desktop", fs::copy_options::overwrite_existing);
        }
        m_program = std::make_unique<Program>(
            m_dir / "program.log", std::map<std::string, std::string>{{"XDG_DATA_HOME", m_data.string()},
                                                                      {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                                                      {"VX_BACKEND_URL", m_backend},
                                                                      {"VX_ZELVANE_ISSUER", m_issuer},
                                                                      {"NO_COLOR", "1"}});
        ASSERT_GT(m_program->pid(), 0);
        ASSERT_TRUE(wait_until(
            [&] {
                std::istringstream ids(
                    run_capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(m_program->pid())}));
                ids >> m_window;
                return !m_window.empty() || !m_program->alive();
            },
            60s))
            << "no window";
        ASSERT_FALSE(m_window.empty()) << "the program ended: " << read_file(m_dir / "program.log");
    }

    // Takes a screenshot of the window under `name` in the screenshot folder.
    fs::path shot(const std::string& name) {
        fs::path path = m_shots / (name + ".png");
        // Without a compositor only the visible part of a window can be read: bring it to the top.
        run_capture({"xdotool", "windowraise", m_window});
        run_capture({"import", "-window", m_window, path.string()});
        return path;
    }

    void click(const Control& c) {
        // Inside the window: the tree's screen extents and the X window agree.
        Geometry g = geometry(m_window);
        EXPECT_TRUE(c.x >= g.x && c.y >= g.y && c.x + c.w <= g.x + g.w && c.y + c.h <= g.y + g.h)
            << c.name << " at " << c.x << "," << c.y << " " << c.w << "x" << c.h << " outside the window " << g.x << ","
            << g.y << " " << g.w << "x" << g.h;
        run_capture({"xdotool", "mousemove", "--sync", std::to_string(c.cx()), std::to_string(c.cy())});
        run_capture({"xdotool", "click", "1"});
    }

    // Waits for a control to be shown; gtest failure with the tree when it does not come.
    std::optional<Control> wait_for(const std::string& role, const std::string& name,
                                    std::chrono::milliseconds limit = 60s) {
        std::optional<Control> found;
        bool ok = wait_until([&] { return (found = m_tree.find(role, name)).has_value(); }, limit);
        if (!ok) ADD_FAILURE() << "no " << role << " '" << name << "'; the page has:\n" << m_tree.dump();
        return found;
    }

    // Waits for the sign-in card to be drawn (the tree can be complete before the first paint,
    // and a click before it would be lost), signs in through it and waits for the recorder screen.
    void sign_in_by_clicking(const std::string& shot_name) {
        ASSERT_TRUE(wait_until([&] { return m_tree.attach(m_program->pid()); }, 60s))
            << "the page is not in the accessibility tree";
        auto sign_in = wait_for("push button", "Continue with Zelvane");
        ASSERT_TRUE(sign_in);
        Geometry g = geometry(m_window);
        ASSERT_TRUE(wait_until(
            [&] {
                fs::path p = shot(shot_name);
                return count_colour(p, sign_in->x - g.x, sign_in->y - g.y, sign_in->w, sign_in->h, kBlue) >
                       sign_in->w * sign_in->h / 2;
            },
            30s));
        click(*sign_in);
        ASSERT_TRUE(wait_for("entry", "NAME*", 90s)) << read_file(m_dir / "program.log");
    }

    fs::path app_dir() const { return m_data / "com.zelvane.vistrel"; }
    fs::path db() const { return app_dir() / "vistrel.db"; }

    std::string m_backend, m_issuer, m_window;
    fs::path m_dir;
    fs::path m_data;
    fs::path m_shots = VX_SHOT_DIR;
    std::unique_ptr<Program> m_program;
    PageTree m_tree;
    std::shared_ptr<vx::http::HttpClient> m_client = vx::http::HttpClient::create().value();
};

// The frameless window is moved by its header, as a title bar would move it: a press-and-drag
// under the real window manager moves it with the pointer, and a quick click leaves it where it is,
// however the pointer moves afterwards.
TEST_F(RealWindow, TheHeaderDragsTheWindowAndAQuickClickDoesNot) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return m_tree.attach(m_program->pid()); }, 60s))
        << "the page is not in the accessibility tree";
    ASSERT_TRUE(wait_for("push button", "Continue with Zelvane"));
    ASSERT_TRUE(wait_until([&] { return geometry(m_window).w == 344 + 16; }, 10s)) << geometry(m_window).w;
    run_capture({"xdotool", "windowactivate", "--sync", m_window});

    // The header's own area: the middle of the card's top padding (the card sits 8 px inside the window).
    auto header_point = [&](const Geometry& g) { return std::make_pair(g.x + g.w / 2, g.y + 8 + 6); };
    auto move_to = [](int x, int y) {
        run_capture({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    };
    // A person's drag: many small moves, not one jump.
    auto glide = [&](int x0, int y0, int dx, int dy, int first = 1) {
        for (int step = first; step <= 12; ++step) move_to(x0 + dx * step / 12, y0 + dy * step / 12);
    };
    // A press-and-drag held until the move has begun. The page asks for the move only after its
    // own mousedown has gone through the web process, which on a loaded machine can take longer
    // than the whole glide; a button released before then is a quick click, which must not move.
    // So after the first step the pointer nudges back and forth by a pixel (the window manager
    // moves the window on motion) until the window has left its place, then goes on.
    auto drag = [&](int x0, int y0, int dx, int dy) {
        const Geometry start = geometry(m_window);
        move_to(x0, y0);
        run_capture({"xdotool", "mousedown", "1"});
        const int x1 = x0 + dx / 12, y1 = y0 + dy / 12;
        int nudge = 0;
        const bool began = wait_until(
            [&] {
                move_to(x1 + nudge, y1);
                nudge ^= 1;
                const Geometry now = geometry(m_window);
                return now.x != start.x || now.y != start.y;
            },
            30s, 50ms);
        glide(x0, y0, dx, dy, 2);
        run_capture({"xdotool", "mouseup", "1"});
        return began;
    };

    const Geometry before = geometry(m_window);
    auto [px, py] = header_point(before);
    EXPECT_TRUE(drag(px, py, 120, 90)) << "the window did not begin to move in 30 s of holding the button";
    Geometry moved;
    EXPECT_TRUE(wait_until(
        [&] {
            moved = geometry(m_window);
            return std::abs(moved.x - (before.x + 120)) <= 6 && std::abs(moved.y - (before.y + 90)) <= 6;
        },
        15s))
        << "from " << before.x << "," << before.y << " to " << moved.x << "," << moved.y;

    // A quick click on the header, then the pointer wanders: the window must not follow it.
    moved = geometry(m_window);
    std::tie(px, py) = header_point(moved);
    move_to(px, py);
    run_capture({"xdotool", "click", "1"});
    glide(px, py, 150, 110);
    const auto watch_until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < watch_until) {
        const Geometry now = geometry(m_window);
        ASSERT_TRUE(now.x == moved.x && now.y == moved.y)
            << "the window followed the pointer after a click: " << moved.x << "," << moved.y << " -> " << now.x << ","
            << now.y;
        std::this_thread::sleep_for(100ms);
    }
    // The window still takes a drag afterwards.
    std::tie(px, py) = header_point(moved);
    EXPECT_TRUE(drag(px, py, -60, 40)) << "the second drag did not begin in 30 s";
    EXPECT_TRUE(wait_until(
        [&] {
            const Geometry now = geometry(m_window);
            return std::abs(now.x - (moved.x - 60)) <= 6 && std::abs(now.y - (moved.y + 40)) <= 6;
        },
        15s));
}

TEST_F(RealWindow, SignInRecordStopAndTheUploadStateByClicking) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return m_tree.attach(m_program->pid()); }, 60s))
        << "the page is not in the accessibility tree";

    // Start-up: the sign-in card, signed-out header (no account menu), the blue button.
    auto sign_in = wait_for("push button", "Continue with Zelvane");
    ASSERT_TRUE(sign_in);
    EXPECT_TRUE(m_tree.find("heading", "Zelvane"));
    EXPECT_TRUE(m_tree.find("link", "Terms"));
    EXPECT_TRUE(m_tree.find("link", "Privacy"));
    EXPECT_FALSE(m_tree.find("combo box", "Account menu"));
    ASSERT_TRUE(wait_until([&] { return geometry(m_window).w == 344 + 16; }, 10s)) << geometry(m_window).w;
    Geometry g = geometry(m_window);
    // The tree can be complete before the first paint: wait for the button to be drawn.
    fs::path start_shot;
    EXPECT_TRUE(wait_until(
        [&] {
            start_shot = shot("1-start-sign-in");
            return count_colour(start_shot, sign_in->x - g.x, sign_in->y - g.y, sign_in->w, sign_in->h, kBlue) >
                   sign_in->w * sign_in->h / 2;
        },
        30s))
        << start_shot << "\n"
        << run_capture({"xwininfo", "-root", "-tree"});
    EXPECT_EQ(pixel(start_shot, sign_in->x + 12 - g.x, sign_in->cy() - g.y), "0A06F7") << start_shot;

    // Sign in: the stand-in browser completes the issuer's pages; the recorder screen follows.
    click(*sign_in);
    auto name_field = wait_for("entry", "NAME*", 90s);
    ASSERT_TRUE(name_field) << read_file(m_dir / "program.log");
    auto record = wait_for("push button", "Record");
    ASSERT_TRUE(record);
    EXPECT_TRUE(m_tree.find("combo box", "Account menu"));
    EXPECT_TRUE(m_tree.has_text("No sessions yet"));
    EXPECT_FALSE(m_tree.find("push button", "Continue with Zelvane"));
    g = geometry(m_window);
    EXPECT_EQ(g.w, 344 + 16);
    fs::path signed_shot;
    EXPECT_TRUE(wait_until(
        [&] {
            signed_shot = shot("2-signed-in-recorder");
            return count_colour(signed_shot, record->x - g.x, record->y - g.y, record->w, record->h, kBlue) >
                   record->w * record->h / 2;
        },
        30s))
        << signed_shot;

    // Name the task, record for about three seconds, stop; every part URL is signed wrong meanwhile
    // so that the finished session stays in "uploading" until the test lets it through.
    control("/_test/config", {{"stale_always", true}});
    const std::string task = "Clicked in the real window";
    click(*name_field);
    run_capture({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
    run_capture({"xdotool", "type", "--delay", "40", task});
    EXPECT_TRUE(wait_until([&] { return m_tree.find("entry", "NAME " + task).has_value(); }, 10s)) << m_tree.dump();
    shot("3-name-typed");
    click(*record);
    auto stop = wait_for("push button", "Stop", 60s);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(m_tree.has_text(task));  // the recording view's name line
    EXPECT_EQ(sql_rows(db(), "SELECT task_instruction, state FROM sessions"), task + "|Recording\n");
    ASSERT_TRUE(wait_until([&] { return geometry(m_window).w == 300 + 16; }, 10s)) << geometry(m_window).w;
    const std::string recording = sql_rows(db(), "SELECT id FROM sessions");
    ASSERT_FALSE(recording.empty());
    EXPECT_TRUE(wait_for_video(app_dir() / "sessions" / recording.substr(0, recording.size() - 1)));
    std::this_thread::sleep_for(3s);  // the length of the recording, not a wait for anything
    // The tree has the button before the page has painted it: wait for its colour, shot by shot.
    fs::path recording_shot;
    long red = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            g = geometry(m_window);
            stop = m_tree.find("push button", "Stop");
            if (!stop) return false;
            recording_shot = shot("4-recording");
            red = count_colour(recording_shot, stop->x - g.x, stop->y - g.y, stop->w, stop->h, kRedSoft);
            return red > stop->w * stop->h / 2;
        },
        30s))
        << red << " red pixels in " << recording_shot;
    ASSERT_TRUE(stop);
    EXPECT_GT(red, stop->w * stop->h / 2);
    click(*stop);

    // Back on the recorder screen with the session in the list, its files still local.
    record = wait_for("push button", "Record", 60s);
    ASSERT_TRUE(record);
    EXPECT_TRUE(wait_until([&] { return !m_tree.has_text("No sessions yet"); }, 10s));
    const std::string id = sql_rows(db(), "SELECT id FROM sessions WHERE task_instruction = '" + task + "'");
    ASSERT_FALSE(id.empty());
    const std::string session_id = id.substr(0, id.size() - 1);
    EXPECT_EQ(sql_rows(db(), "SELECT state, uploaded, duration_ms >= 2500 FROM sessions"), "Submitted|0|1\n");
    const fs::path session = app_dir() / "sessions" / session_id;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(session))
        if (e.is_regular_file() && e.file_size() > 0)
            files[e.path().filename().string()] = sha256_hex(read_file(e.path()));
    for (const char* f : {"video.mp4", "events.jsonl", "metadata.json"}) EXPECT_TRUE(files.count(f)) << f;

    // The list below the Record button: "Uploading" is drawn in blue (dot, text, bar), "Submitted"
    // with a green dot. The row shows "Uploading" while the uploads are refused.
    auto list_colours = [&](const std::string& name) {
        Geometry w = geometry(m_window);
        auto r = m_tree.find("push button", "Record");
        if (!r) return std::make_pair(-1L, -1L);
        fs::path p = shot(name);
        const int top = r->y + r->h + 4 - w.y;
        return std::make_pair(count_colour(p, 0, top, w.w, w.h - top, kBlue),
                              count_colour(p, 0, top, w.w, w.h - top, kGreen));
    };
    std::pair<long, long> colours;
    EXPECT_TRUE(wait_until(
        [&] {
            colours = list_colours("5-after-stop-uploading");
            return colours.first > 100 && colours.second == 0;
        },
        30s))
        << "blue " << colours.first << ", green " << colours.second;
    // The worker has tried and been refused at least once, and the row still says uploading.
    EXPECT_TRUE(wait_until(
        [&] { return !sql_rows(db(), "SELECT 1 FROM upload_jobs WHERE attempts > 0 LIMIT 1").empty(); }, 30s));
    colours = list_colours("5-after-stop-uploading");
    EXPECT_TRUE(colours.first > 100 && colours.second == 0) << "blue " << colours.first << ", green " << colours.second;

    // Let the uploads through: the next tries succeed and the row turns to "Submitted".
    control("/_test/config", vx::json::object());
    EXPECT_TRUE(wait_until(
        [&] {
            colours = list_colours("6-uploaded-submitted");
            return colours.first == 0 && colours.second > 10;
        },
        75s, 500ms))
        << "blue " << colours.first << ", green " << colours.second << "\n"
        << sql_rows(db(), "SELECT * FROM upload_jobs");
    EXPECT_EQ(sql_rows(db(), "SELECT state, uploaded FROM sessions"), "Submitted|1\n");
    for (const auto& [name, sha] : files) {
        if (name == "html.jsonl") continue;
        auto object = control("/_test/object?key=sessions/user-123/" + session_id + "/" + name);
        EXPECT_EQ(object.value("sha256", ""), sha) << name;
    }
}

// The refresh token revoked at the issuer while a session uploads: the program signs itself out
// at its next renewal, the page asks for a new sign-in, the waiting uploads spend no attempts
// meanwhile, and after the new sign-in the session is uploaded whole.
TEST_F(RealWindow, ASignInRevokedWhileASessionUploadsIsShownAndTheUploadsResumeAfterANewOne) {
    start();
    if (HasFatalFailure()) return;
    sign_in_by_clicking("revoked-1-sign-in");
    if (HasFatalFailure()) return;
    auto record = wait_for("push button", "Record");
    ASSERT_TRUE(record);

    // The backend takes no request without a bearer token; every part URL is signed wrong until
    // the sign-in has ended, so the session is still uploading then.
    control("/_test/config", {{"stale_always", true}, {"require_bearer", true}});
    click(*record);
    auto stop = wait_for("push button", "Stop", 60s);
    ASSERT_TRUE(stop);
    const std::string row = sql_rows(db(), "SELECT id FROM sessions");
    ASSERT_FALSE(row.empty());
    const std::string id = row.substr(0, row.size() - 1);
    EXPECT_TRUE(wait_for_video(app_dir() / "sessions" / id));
    std::this_thread::sleep_for(3s);  // the length of the recording, not a wait for anything
    click(*stop);
    ASSERT_TRUE(wait_for("push button", "Record", 60s));
    ASSERT_TRUE(wait_until([&] { return sql_rows(db(), "SELECT state FROM sessions") == "Submitted\n"; }, 30s));
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(app_dir() / "sessions" / id))
        if (e.is_regular_file() && e.file_size() > 0)
            files[e.path().filename().string()] = sha256_hex(read_file(e.path()));
    EXPECT_TRUE(wait_until(
        [&] { return !sql_rows(db(), "SELECT 1 FROM upload_jobs WHERE attempts > 0 LIMIT 1").empty(); }, 60s))
        << "the worker never tried";

    // Revoked at the issuer, and the stored set made due, so the next renewal (within a minute)
    // asks the issuer and is refused.
    auto stored = vx::parse_json(
        run_capture({"secret-tool", "lookup", "service", "com.zelvane.vistrel", "account", "zelvane-session"}));
    ASSERT_TRUE(stored && (*stored)["refresh_token"].is_string());
    const std::string form = vx::form_urlencode_pairs(
        {{"token", (*stored)["refresh_token"].get<std::string>()}, {"client_id", "vistrel-desktop"}});
    vx::http::HttpRequest revoke;
    revoke.url = m_issuer + "/token/revocation";
    revoke.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    revoke.body = form;
    auto revoked = m_client->send(revoke);
    ASSERT_TRUE(revoked);
    ASSERT_EQ(revoked->status, 200) << revoked->body;
    const auto revoked_at = std::chrono::steady_clock::now();
    (*stored)["obtained_at_unix"] = 1;
    {
        const fs::path input = m_dir / "due-set.json";
        std::ofstream(input) << stored->dump();
        // With the program's schema name, so that it replaces the program's item rather than
        // standing beside it.
        const std::string command =
            "secret-tool store --label=Vistrel xdg:schema com.zelvane.vistrel.TokenSet service com.zelvane.vistrel "
            "account zelvane-session < '" +
            input.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        fs::remove(input);
    }

    // The page asks for a new sign-in and says why.
    ASSERT_TRUE(wait_for("push button", "Continue with Zelvane", 150s)) << read_file(m_dir / "program.log");
    std::cerr << "the page asked for a new sign-in "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - revoked_at).count()
              << " s after the revocation\n";
    EXPECT_TRUE(m_tree.has_text("Your sign-in has ended. Sign in again to upload your recordings.")) << m_tree.dump();
    EXPECT_FALSE(m_tree.find("combo box", "Account menu"));
    shot("revoked-2-sign-in-needed");
    std::string log = read_file(m_dir / "program.log");
    EXPECT_NE(log.find("token refresh failed error=token refresh failed: 400 Bad Request (invalid_grant)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("sign-in can no longer be renewed; signed out"), std::string::npos) << log;
    EXPECT_EQ(run_capture({"secret-tool", "lookup", "service", "com.zelvane.vistrel", "account", "zelvane-session"}),
              "");

    // The part URLs are good again, but no token is held: the uploads wait, their attempts as they
    // were when the sign-in ended.
    control("/_test/config", {{"require_bearer", true}});
    ASSERT_TRUE(wait_until(
        [&] {
            return read_file(m_dir / "program.log").find("uploads wait until the user signs in again") !=
                   std::string::npos;
        },
        30s));
    const std::string attempts_when_signed_out = sql_rows(db(), "SELECT id, attempts FROM upload_jobs ORDER BY id");
    EXPECT_EQ(sql_rows(db(), "SELECT count(*) FROM upload_jobs WHERE status = 'failed'"), "0\n");

    // A new sign-in: the recorder comes back, and the same jobs finish with the new token.
    auto sign_in = wait_for("push button", "Continue with Zelvane");
    ASSERT_TRUE(sign_in);
    click(*sign_in);
    ASSERT_TRUE(wait_for("push button", "Record", 90s)) << read_file(m_dir / "program.log");
    EXPECT_FALSE(m_tree.has_text("Your sign-in has ended. Sign in again to upload your recordings."));
    ASSERT_TRUE(wait_until([&] { return sql_rows(db(), "SELECT uploaded FROM sessions") == "1\n"; }, 120s))
        << sql_rows(db(), "SELECT * FROM upload_jobs") << read_file(m_dir / "program.log");
    shot("revoked-3-uploaded");
    EXPECT_EQ(sql_rows(db(), "SELECT id, attempts FROM upload_jobs ORDER BY id"), attempts_when_signed_out)
        << "an attempt was counted while signed out";
    EXPECT_EQ(sql_rows(db(), "SELECT count(*) FROM upload_jobs WHERE status != 'done'"), "0\n");
    for (const auto& [name, sha] : files) {
        if (name == "html.jsonl") continue;
        auto object = control("/_test/object?key=sessions/user-123/" + id + "/" + name);
        EXPECT_EQ(object.value("sha256", ""), sha) << name;
    }
    log = read_file(m_dir / "program.log");
    EXPECT_NE(log.find("signed in again; uploads go on"), std::string::npos) << log;
}

// A name typed fast and Record clicked at once: the recording takes every character typed. The
// view sends keys to its page one at a time but clicks on a queue of their own, so without the
// shell's ordering the click overtook the last keys and the session got a prefix of the name.
TEST_F(RealWindow, RecordClickedRightAfterFastTypingTakesTheWholeName) {
    start();
    if (HasFatalFailure()) return;
    sign_in_by_clicking("typing-1-sign-in");
    if (HasFatalFailure()) return;
    auto name_field = wait_for("entry", "NAME*");
    ASSERT_TRUE(name_field);
    auto record = wait_for("push button", "Record");
    ASSERT_TRUE(record);

    // 400 characters, letters, digits and spaces, none repeated next to itself.
    std::string name;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t i = 0; name.size() < 400; ++i) name += alphabet[(i * 7) % alphabet.size()];
    click(*name_field);
    run_capture({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
    run_capture({"xdotool", "key", "BackSpace"});
    run_capture({"xdotool", "type", "--delay", "5", name});
    // At once: no wait for the field to show the name.
    run_capture({"xdotool", "mousemove", "--sync", std::to_string(record->cx()), std::to_string(record->cy())});
    run_capture({"xdotool", "click", "1"});
    ASSERT_TRUE(wait_for("push button", "Stop", 60s));
    std::string stored;
    ASSERT_TRUE(
        wait_until([&] { return !(stored = sql_rows(db(), "SELECT task_instruction FROM sessions")).empty(); }, 30s));
    EXPECT_EQ(stored, name + "\n") << "kept " << stored.size() - 1 << " of " << name.size();
}

// The sessions volume runs low while the real page shows the running clock: the program stops and
// submits the recording by itself, and the page, which looks at the recording state while its clock
// runs, leaves the clock within 5 s of the stop and says why in the program's words.
TEST_F(RealWindow, ALowDiskStopLeavesTheClockAndSaysWhy) {
    // Room to start (2 GiB free are needed) and then to fill below the 512 MiB a recording keeps.
    vx::capture::testing::SmallVolume volume((std::uint64_t{2} << 30) + (std::uint64_t{320} << 20));
    if (!volume.mounted()) GTEST_SKIP() << "no size-limited volume: " << volume.reason();
    start(volume.path() / "data");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return m_tree.attach(m_program->pid()); }, 60s))
        << "the page is not in the accessibility tree";
    auto sign_in = wait_for("push button", "Continue with Zelvane");
    ASSERT_TRUE(sign_in);
    click(*sign_in);
    ASSERT_TRUE(wait_for("entry", "NAME*", 90s)) << read_file(m_dir / "program.log");
    auto record = wait_for("push button", "Record");
    ASSERT_TRUE(record);
    click(*record);
    ASSERT_TRUE(wait_for("push button", "Stop", 60s));
    const std::string row = sql_rows(db(), "SELECT id FROM sessions");
    ASSERT_FALSE(row.empty());
    const std::string id = row.substr(0, row.size() - 1);
    EXPECT_TRUE(wait_for_video(app_dir() / "sessions" / id));
    shot("low-disk-1-recording");

    // Space taken at once, without writing it: about 300 MiB are left.
    {
        const fs::path filler = volume.path() / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::uint64_t take = volume.free_bytes() - (std::uint64_t{300} << 20);
        EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(take)), 0);
        ::close(fd);
    }
    std::string state;
    ASSERT_TRUE(wait_until(
        [&] {
            state = sql_rows(db(), "SELECT state FROM sessions");
            return state != "Recording\n";
        },
        60s, 50ms))
        << "the recording was not stopped; " << volume.free_bytes() << " bytes free\n"
        << read_file(m_dir / "program.log");
    const auto stopped = std::chrono::steady_clock::now();

    // The clock goes and the recorder screen comes back within 5 s of the stop.
    EXPECT_TRUE(wait_until([&] { return !m_tree.find("push button", "Stop").has_value(); }, 5s, 50ms))
        << "the clock still runs 5 s after the stop; the page has:\n"
        << m_tree.dump();
    std::cerr
        << "the page left the clock "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count()
        << " ms after the row left Recording (" << state.substr(0, state.size() - 1) << ")\n";
    EXPECT_TRUE(wait_for("push button", "Record", 10s));
    std::string said;
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& c : m_tree.controls())
                if (c.text.rfind("Recording stopped: only ", 0) == 0) said = c.text;
            return !said.empty();
        },
        10s))
        << m_tree.dump();
    EXPECT_NE(said.find(" MiB left free on the disk that holds your recordings, and at least 512 MiB are needed to "
                        "keep recording. What was recorded until then is saved and submitted for upload."),
              std::string::npos)
        << said;
    shot("low-disk-2-stopped");

    // As the user's Stop would have left it: submitted, its files queued, and the program ready to
    // record again (the page offers Record; the recorder is idle).
    EXPECT_EQ(sql_rows(db(), "SELECT state, duration_ms > 0 FROM sessions"), "Submitted|1\n");
    // Every file with something in it, and nothing else. The worker may have uploaded and reclaimed
    // some of them already, so the jobs are read for what was queued: each with bytes, and every
    // file still on the disk among them.
    const std::string queued = sql_rows(db(), "SELECT file_name FROM upload_jobs ORDER BY file_name");
    EXPECT_NE(queued.find("video.mp4\n"), std::string::npos) << queued;
    EXPECT_NE(queued.find("metadata.json\n"), std::string::npos) << queued;
    EXPECT_EQ(sql_rows(db(), "SELECT count(*) FROM upload_jobs WHERE total_bytes <= 0"), "0\n");
    std::error_code listed;  // the folder goes too once every file is uploaded
    for (const auto& e : fs::directory_iterator(app_dir() / "sessions" / id, listed)) {
        std::error_code sized;
        if (!e.is_regular_file(sized) || e.file_size(sized) == 0 || sized) continue;
        EXPECT_NE(queued.find(e.path().filename().string() + "\n"), std::string::npos)
            << e.path().filename() << " is not queued: " << queued;
    }
    const std::string log = read_file(m_dir / "program.log");
    EXPECT_NE(log.find("sessions volume is low on space; stopping the recording session=" + id), std::string::npos)
        << log;
}

}  // namespace
