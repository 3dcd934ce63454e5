// The WebKitGTK back end for real, under the test desktop session: the page origin and its policy,
// the bridge round trip with the gate, channels, refused navigation, window size and look, and
// local storage across runs.
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "config/app_config.h"
#include "shell/app_core.h"
#include "shell/bridge.h"
#include "shell/test_assets.h"
#include "shell/test_memory.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vx::shell {
namespace {

namespace fs = std::filesystem;

using vx::testing::LogCapture;

struct PageRun {
    ordered_json results;
    long peak_before_kib = -1;
    long peak_after_kib = -1;
    bool still_here = false;
    int echo_calls = 0;
    int exit_code = -1;
    bool rgba = false;
    bool decorated = true;
    bool resizable = true;
};

// An answer given as JSON text, with what a script string must escape.
constexpr const char* kTextAnswer = "{\n  \"q\": \"it's \\\\ \u2028 \\\"x\\\"\"\n}";

// Runs the test page in a real window until it reports (and, unless `storage_role` is set, until
// it shows it survived the refused navigation), then closes the window.
PageRun run_page(const std::string& page) {
    FixtureTable files(load_page(fs::path(VX_SHELL_TESTDATA) / "bridge_page"));
    auto context = *config::build_app_context(files.table);
    context.config.windows[0].page = page;
    PageRun run;
    const bool full = page == "index.html";
    auto finish = [&](AppHandle& app) {
        if (auto w = app.get_window("main")) (void)w->close();
    };
    auto built = Shell::Builder()
                     .invoke_handler([&](InvokeRequest& r, std::shared_ptr<Responder> responder) {
                         AppHandle app = r.app;
                         if (r.command == "echo") {
                             ++run.echo_calls;
                             return responder->resolve(r.args), true;
                         }
                         if (r.command == "text") return responder->resolve(JsonText{kTextAnswer}), true;
                         if (r.command == "fail") return responder->reject("boom"), true;
                         if (r.command == "need_url") {
                             if (!r.args.contains("url"))
                                 return responder->reject(
                                            "invalid args `url` for command `need_url`: command need_url "
                                            "missing required key url"),
                                        true;
                             return responder->resolve(nullptr), true;
                         }
                         if (r.command == "resize") {
                             auto done = r.window->set_inner_size(r.args["width"].get<double>(),
                                                                  r.args["height"].get<double>());
                             return done ? responder->resolve(nullptr) : responder->reject(done.error().message), true;
                         }
                         if (r.command == "channel") {
                             auto id = parse_channel_ref(r.args["onEvent"]);
                             if (!id) return responder->reject("no channel"), true;
                             int count = r.args["count"].get<int>();
                             auto ch = std::make_shared<Channel>(app.core()->shared_from_this(), r.window, *id);
                             // Sent from another thread, as the updater's download does.
                             std::thread([ch, count, responder] {
                                 for (int i = 0; i < count; ++i) ch->send(i);
                                 ch->end();
                                 responder->resolve(nullptr);
                             }).detach();
                             return true;
                         }
                         if (r.command == "bridge_key") {
                             reset_peak_resident();
                             run.peak_before_kib = peak_resident_kib();
                             return responder->resolve(app.core()->bridge_key().text()), true;
                         }
                         if (r.command == "report") {
                             run.peak_after_kib = peak_resident_kib();
                             run.results = r.args["results"];
                             responder->resolve(nullptr);
                             for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = l->next) {
                                 GtkWidget* w = GTK_WIDGET(l->data);
                                 if (!gtk_widget_get_visible(w)) continue;
                                 run.decorated = gtk_window_get_decorated(GTK_WINDOW(w));
                                 run.resizable = gtk_window_get_resizable(GTK_WINDOW(w));
                                 run.rgba = gtk_widget_get_visual(w) ==
                                            gdk_screen_get_rgba_visual(gtk_widget_get_screen(w));
                                 // What a file dropped on the view asks of it.
                                 if (full)
                                     webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))),
                                                              "file:///etc/hostname");
                             }
                             if (!full) finish(app);
                             return true;
                         }
                         if (r.command == "still_here") {
                             run.still_here = true;
                             responder->resolve(nullptr);
                             finish(app);
                             return true;
                         }
                         return false;
                     })
                     .build(context);
    if (!built) {
        ADD_FAILURE() << built.error().message;
        return run;
    }
    run.exit_code = (*built)->run();
    return run;
}

TEST(GtkShell, BridgeGateChannelsPolicyNavigationAndSize) {
    if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop session";
    const LogCapture logs;
    PageRun run = run_page("index.html");
    ASSERT_EQ(run.exit_code, 0);
    const auto& r = run.results;
    ASSERT_TRUE(r.is_object()) << logs.text();

    EXPECT_EQ(r["size"], ordered_json::array({400, 676}));
    EXPECT_EQ(r["version"], (ordered_json{{"ok", true}, {"v", "0.1.1-beta.8"}}));
    EXPECT_EQ(r["refused"], (ordered_json{{"ok", false}, {"v", "Command plugin:window|set_size not allowed by ACL"}}));
    EXPECT_EQ(r["echo"], (ordered_json{{"ok", true}, {"v", {{"a", 1}, {"s", "x\u2028y"}}}}));
    EXPECT_EQ(r["textRaw"], (ordered_json{{"ok", true}, {"v", kTextAnswer}}));
    EXPECT_EQ(r["textParsed"], (ordered_json{{"ok", true}, {"v", {{"q", "it's \\ \u2028 \"x\""}}}}));
    EXPECT_EQ(r["fail"], (ordered_json{{"ok", false}, {"v", "boom"}}));
    EXPECT_EQ(r["unknown"], (ordered_json{{"ok", false}, {"v", "Command Echo not found"}}));
    EXPECT_EQ(r["invalid"]["v"],
              "invalid args `url` for command `need_url`: command need_url missing required key url");
    EXPECT_EQ(r["wrongKeyAnswered"], false);
    EXPECT_EQ(run.echo_calls, 2);  // the wrong-key call never reached the handler

    ordered_json expected_channel = ordered_json::array();
    for (int i = 0; i < 50; ++i) expected_channel.push_back(i);
    EXPECT_EQ(r["channel"], expected_channel);
    EXPECT_EQ(r["channelCall"]["ok"], true);

    EXPECT_EQ(r["inlineRan"], false);
    EXPECT_EQ(r["evalRan"], false);
    std::string hash = config::csp_sha256(load_page(fs::path(VX_SHELL_TESTDATA) / "bridge_page")["/assets/test.js"]);
    EXPECT_EQ(r["docCsp"], std::string(config::kContentSecurityPolicy) + "; script-src 'self' " + hash);
    EXPECT_EQ(r["docType"], "text/html");
    EXPECT_TRUE(r["jsCsp"].is_null());
    EXPECT_EQ(r["jsType"], "text/javascript");

    EXPECT_EQ(r["resize"]["ok"], true);
    EXPECT_EQ(r["resizedTo"], ordered_json::array({360, 500}));
    EXPECT_FALSE(run.decorated);
    EXPECT_FALSE(run.resizable);
    EXPECT_TRUE(run.rgba);

    EXPECT_TRUE(run.still_here);
    EXPECT_NE(logs.text().find("refused a navigation path=file:///etc/hostname"), std::string::npos) << logs.text();
    EXPECT_NE(logs.text().find("refused a navigation path=vistrel://elsewhere/page"), std::string::npos) << logs.text();
}

// Hostile raw posts: 200 KB of nesting with no key, with another key and with this run's key, a
// message nested past the limit, a second "key", a key that is not first. None may crash the
// program or be answered; a legitimate message nested 200 deep still is.
TEST(GtkShell, HostileMessagesAreDroppedCheaply) {
    if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop session";
    const LogCapture logs;
    PageRun run = run_page("index.html?hostile=1");
    ASSERT_EQ(run.exit_code, 0);
    const auto& r = run.results;
    ASSERT_TRUE(r.is_object()) << logs.text();
    for (const char* name : {"keyless", "otherKeyDeep", "keyedDeep", "keyedPastLimit", "keyedTwice", "keyNotFirst"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(r.contains(name));
        EXPECT_TRUE(r[name]["answer"].is_null()) << r[name].dump();
        std::printf("hostile %-15s bytes=%-7s round trip with the echo after it: %.1f ms\n", name,
                    r[name]["bytes"].dump().c_str(), r[name]["ms"].get<double>());
    }
    EXPECT_GT(r["keyless"]["bytes"].get<int>(), 200000);
    EXPECT_EQ(r["keyedLegit"]["same"], true) << r.dump();
    // Only the messages that carried this run's key were parsed at all.
    EXPECT_EQ(logs.count("dropped a malformed bridge message"), 3) << logs.text();
    const long grown_kib = run.peak_after_kib - run.peak_before_kib;
    std::printf("hostile peak resident size: %ld KiB before, %ld KiB after (+%ld KiB)\n", run.peak_before_kib,
                run.peak_after_kib, grown_kib);
    if (resident_size_is_meaningful()) {
        EXPECT_LT(grown_kib, 32 * 1024);
    }
}

TEST(GtkShell, StorageRole) {
    const char* role = g_getenv("VX_STORAGE_ROLE");
    if (role == nullptr) GTEST_SKIP() << "run by LocalStorageSurvivesARestart";
    PageRun run = run_page(std::string("index.html?storage=") + role);
    std::ofstream(g_getenv("VX_STORAGE_OUT")) << dump(run.results);
}

TEST(GtkShell, LocalStorageSurvivesARestart) {
    if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop session";
    fs::path dir = fs::temp_directory_path() / ("vx-storage-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Orphaned processes of the runs come to this process, so the test can wait for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto child = [&](const char* role) {
        std::string out = (dir / role).string();
        std::vector<std::string> env_text = {"VX_STORAGE_ROLE=" + std::string(role), "VX_STORAGE_OUT=" + out,
                                             "XDG_DATA_HOME=" + (dir / "data").string()};
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(*e);
        for (auto& s : env_text) env.push_back(s.data());
        env.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=GtkShell.StorageRole";
        char* argv[] = {self.data(), filter.data(), nullptr};
        // The run leads a process group of its own, which its web-view processes share.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, &attributes, argv, env.data()), 0);
        posix_spawnattr_destroy(&attributes);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The run's web-view processes can outlive it while they still write (and remove) the
        // storage files: they are ours now (a subreaper's), and the run is over when they are gone.
        const bool group_ended = vx::testing::eventually([&] {
            while (waitpid(-pid, nullptr, WNOHANG) > 0) {
            }
            return ::kill(-pid, 0) != 0 && errno == ESRCH;
        });
        EXPECT_TRUE(group_ended) << "the web-view processes of the " << role << " run did not end";
        std::ifstream in(out);
        std::ostringstream s;
        s << in.rdbuf();
        return parse_ordered_json(s.str()).value_or(ordered_json());
    };
    EXPECT_EQ(child("write"), (ordered_json{{"wrote", true}}));
    EXPECT_EQ(child("read"), (ordered_json{{"read", "kept"}}));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A process that left the runs' group could still be removing its files: what is left goes
    // once they are done with it, and never throws.
    std::error_code ec;
    EXPECT_TRUE(vx::testing::eventually([&] { return fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1); }))
        << ec.message();
}

}  // namespace
}  // namespace vx::shell
