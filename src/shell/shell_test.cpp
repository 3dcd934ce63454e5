// The shell's logic on the fake back end: page server, bridge protocol, gate, built-in families,
// responders and channels.
#include "common/testing/log_capture.h"
#include "config/app_config.h"
#include "shell/asset_scope.h"
#include "shell/app_core.h"
#include "shell/bridge.h"
#include "shell/builtins.h"
#include "shell/fake_backend.h"
#include "shell/page_server.h"
#include "shell/test_assets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace vx::shell {
namespace {

const std::map<std::string, std::string> kFiles = {
    {"/index.html", "<!doctype html><script type=module src=/assets/index-AbC_12-x.js></script>"},
    {"/assets/index-AbC_12-x.js", "console.log('hi')"},
    {"/assets/index-Q.css", "body{}"},
    {"/assets/font.woff2", std::string("wOF2\0\1\2", 7)},
};

TEST(PageServer, PathResolutionTable) {
    FixtureTable files(kFiles);
    PageServer server(&files.table, config::kContentSecurityPolicy);
    struct Case {
        const char* request;
        const char* answered_by;
        const char* type;
    };
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/assets/", "/index.html", "text/html"},
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/assets/index-AbC_12-x.js", "/assets/index-AbC_12-x.js", "text/javascript"},
        {"/assets/index%2DAbC_12-x.js", "/assets/index-AbC_12-x.js", "text/javascript"},
        {"/assets/index-Q.css/", "/assets/index-Q.css", "text/css"},
        {"/assets/font.woff2", "/assets/font.woff2", "font/woff2"},
        {"/%ff%fe", "/index.html", "text/html"},  // ill-formed UTF-8 is replaced, not refused
        {"/%zz", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto r = server.serve(c.request);
        EXPECT_EQ(r.status, 200) << c.request;
        EXPECT_EQ(r.path, c.answered_by) << c.request;
        EXPECT_EQ(r.content_type, c.type) << c.request;
        EXPECT_EQ(r.body, kFiles.at(c.answered_by)) << c.request;
        EXPECT_EQ(r.csp.has_value(), std::string(c.type) == "text/html") << c.request;
    }
}

TEST(PageServer, DocumentPolicyCarriesTheScriptHash) {
    FixtureTable files(kFiles);
    PageServer server(&files.table, config::kContentSecurityPolicy);
    auto r = server.serve("/");
    ASSERT_TRUE(r.csp);
    std::string hash = config::csp_sha256(kFiles.at("/assets/index-AbC_12-x.js"));
    EXPECT_EQ(*r.csp, std::string(config::kContentSecurityPolicy) + "; script-src 'self' " + hash);
}

TEST(PageServer, PolicyBuilderTable) {
    struct Case {
        const char* policy;
        std::vector<std::string> nonces, hashes, style_nonces;
        const char* expected;
    };
    const Case cases[] = {
        {"default-src 'self'", {}, {"'sha256-A'"}, {}, "default-src 'self'; script-src 'self' 'sha256-A'"},
        {"script-src 'self' x;  img-src data:",
         {},
         {"'sha256-A'"},
         {},
         "script-src 'self' x 'sha256-A'; img-src data:"},
        {"script-src x", {"12"}, {"'sha256-A'"}, {}, "script-src x 'self' 'nonce-12' 'sha256-A'"},
        {"style-src 'self' 'unsafe-inline'", {}, {}, {}, "style-src 'self' 'unsafe-inline'"},
        {"style-src 'unsafe-inline'", {}, {}, {"7"}, "style-src 'unsafe-inline' 'self' 'nonce-7'"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_csp(c.policy, c.nonces, c.hashes, c.style_nonces, {}), c.expected);
}

TEST(Bridge, ParsesCallsAndChannelRefs) {
    auto call = parse_bridge_call(R"({"key":"k","cmd":"open_url","args":{"url":"x"},"callback":3,"error":4})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->cmd, "open_url");
    EXPECT_EQ(call->args["url"], "x");
    EXPECT_EQ(call->callback, 3u);
    EXPECT_EQ(call->error, 4u);
    for (const char* bad :
         {"", "[]", "{}", R"({"key":"k","cmd":"a","callback":1})", R"({"key":1,"cmd":"a","callback":1,"error":2})",
          R"({"key":"k","cmd":"a","callback":-1,"error":2})"})
        EXPECT_FALSE(parse_bridge_call(bad)) << bad;
    // Nesting past the JSON limit and a second "key" make a message malformed, whatever its key.
    const std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
    for (const std::string& bad :
         {std::string(R"({"key":"k","cmd":"a","args":{"j":)") + deep + R"(},"callback":1,"error":2})",
          std::string(R"({"key":"k","cmd":"a","callback":1,"error":2,"key":"k"})"),
          std::string(R"({"key":"k","cmd":"a","args":{"o":{"x":1,"x":2}},"callback":1,"error":2})")})
        EXPECT_FALSE(parse_bridge_call(bad)) << bad.substr(0, 60);
    std::string legit = "{\"v\":0}";
    for (int i = 0; i < 200; ++i) legit = "[" + legit + "]";
    auto nested = parse_bridge_call(R"({"key":"k","cmd":"a","args":{"j":)" + legit + R"(},"callback":1,"error":2})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(dump(nested->args), "{\"j\":" + legit + "}");
    EXPECT_EQ(parse_channel_ref("__CHANNEL__:42"), 42u);
    EXPECT_FALSE(parse_channel_ref("__CHANNEL__:"));
    EXPECT_FALSE(parse_channel_ref("__CHANNEL__:4x"));
    EXPECT_FALSE(parse_channel_ref(42));
    EXPECT_NE(delivery_script(1, "a\u2028b").find("\\u2028"), std::string::npos);
}

TEST(Bridge, LeadingKeyIsReadFromTheFirstBytesOnly) {
    const std::string key(32, 'a');
    struct Case {
        std::string text;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {R"({"key":")" + key + R"(","cmd":"x"})", key},
        {R"({"key":")" + key + R"(")", key},
        {R"({"key":""})", ""},
        {R"({"key":")" + std::string(64, 'b') + R"("})", std::string(64, 'b')},
        {R"({"key":")" + std::string(65, 'b') + R"("})", std::nullopt},
        {R"({"key":")" + key, std::nullopt},
        {R"({ "key":")" + key + R"("})", std::nullopt},
        {R"({"cmd":"x","key":")" + key + R"("})", std::nullopt},
        {R"({"k\u0065y":")" + key + R"("})", std::nullopt},
        {R"({"key":"\u0061)" + key.substr(1) + R"("})", std::nullopt},
        {std::string(R"({"key":"a)") + '\0' + R"(b"})", std::nullopt},
        {R"({"key":1})", std::nullopt},
        {R"({"cmd":"x","junk":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"callback":1,"error":2})",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto got = leading_bridge_key(c.text);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.key);
    }
}

// A shell on the fake back end with a recording command hook.
struct Harness {
    explicit Harness(CommandHook hook = nullptr) : files(kFiles) {
        auto context = config::build_app_context(files.table);
        auto backend = std::make_unique<FakeBackend>();
        fake = backend.get();
        Shell::Builder builder;
        builder.plugin(make_process_plugin());
        builder.invoke_handler(hook ? hook : [this](InvokeRequest& r, std::shared_ptr<Responder> responder) {
            seen.push_back(r.command);
            if (r.command != "list_sessions") return false;
            responder->resolve(ordered_json::array());
            return true;
        });
        shell = std::move(*builder.build(*context, std::move(backend)));
        EXPECT_TRUE(fake->core()->start());
        window = fake->window();
    }

    // Sends one call as the page would; returns the delivery it got (if any) as (ok, value).
    std::optional<std::pair<bool, ordered_json>> call(const std::string& cmd,
                                                      ordered_json args = ordered_json::object(), bool local = true,
                                                      std::string key = "") {
        std::uint64_t ok = next_id++, err = next_id++;
        ordered_json msg = {{"key", key.empty() ? fake->core()->bridge_key().text() : key},
                            {"cmd", cmd},
                            {"args", std::move(args)},
                            {"callback", ok},
                            {"error", err}};
        std::size_t before = window->deliveries().size();
        window->page_message(dump(msg), local);
        fake->run_pending();
        auto all = window->deliveries();
        if (all.size() == before) return std::nullopt;
        EXPECT_EQ(all.size(), before + 1) << cmd;
        const auto& d = all.back();
        EXPECT_TRUE(d.id == ok || d.id == err);
        return std::make_pair(d.id == ok, d.payload);
    }

    FixtureTable files;
    FakeBackend* fake = nullptr;
    std::unique_ptr<Shell> shell;
    std::shared_ptr<FakeWindow> window;
    std::vector<std::string> seen;
    std::uint64_t next_id = 1;
};

TEST(Gate, AnswersTable) {
    Harness h;
    struct Case {
        const char* cmd;
        bool local;
        bool ok;
        ordered_json value;
    };
    const Case cases[] = {
        {"plugin:app|version", true, true, "0.1.1-beta.8"},
        {"plugin:app|name", true, true, "Zelvane"},
        {"plugin:window|set_size", true, false, "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:window|close", true, false, "Command plugin:window|close not allowed by ACL"},
        {"plugin:window|hide", true, false, "Command plugin:window|hide not allowed by ACL"},
        {"plugin:window|minimize", true, false, "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:webview|create_webview_window", true, false,
         "Command plugin:webview|create_webview_window not allowed by ACL"},
        {"plugin:app|Version", true, false, "Command plugin:app|Version not allowed by ACL"},
        {"plugin:app|version ", true, false, "Command plugin:app|version  not allowed by ACL"},
        {"plugin:app", true, false, "Command plugin:app not allowed by ACL"},
        {"plugin:menu|new", true, false, "Command new not found"},  // granted, but no handler
        {"plugin:app|bundle_type", true, false, "Command bundle_type not found"},
        {"list_sessions", true, true, ordered_json::array()},
        {"no_such_cmd", true, false, "Command no_such_cmd not found"},
        {"list_sessions", false, false, "Command list_sessions not allowed by ACL"},  // remote content
        {"plugin:app|version", false, false, "Command plugin:app|version not allowed by ACL"},
        {"plugin:window|is_resizable", true, true, false},
        {"plugin:window|is_decorated", true, true, false},
        {"plugin:window|inner_size", true, true, ordered_json{{"width", 400}, {"height", 676}}},
    };
    for (const auto& c : cases) {
        auto answer = h.call(c.cmd, ordered_json::object(), c.local);
        ASSERT_TRUE(answer) << c.cmd;
        EXPECT_EQ(answer->first, c.ok) << c.cmd;
        EXPECT_EQ(answer->second, c.value) << c.cmd;
    }
    // The program's command hook saw only the local non-plugin calls.
    EXPECT_EQ(h.seen, (std::vector<std::string>{"list_sessions", "no_such_cmd"}));
}

TEST(Gate, WrongKeyIsNeverAnswered) {
    Harness h;
    EXPECT_FALSE(h.call("list_sessions", ordered_json::object(), true, "0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(h.call("plugin:app|version", ordered_json::object(), true, "nope"));
    h.window->page_message("not json");
    h.fake->run_pending();
    EXPECT_TRUE(h.seen.empty());
    EXPECT_TRUE(h.window->deliveries().empty());
}

TEST(Gate, DragAndToggleReachTheWindow) {
    Harness h;
    ASSERT_TRUE(h.call("plugin:window|start_dragging"));
    ASSERT_TRUE(h.call("plugin:window|internal_toggle_maximize"));
    EXPECT_EQ(h.window->operations(), (std::vector<std::string>{"start_dragging", "toggle_maximize"}));
}

TEST(Gate, ABodyThatThrowsIsStillAnsweredOnce) {
    Harness h([](InvokeRequest&, std::shared_ptr<Responder>) -> bool { throw std::runtime_error("kaput"); });
    auto answer = h.call("anything");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, "command anything failed: kaput");
}

// A family whose every command throws something that is not a standard exception.
class ThrowingFamily : public Plugin {
public:
    std::string name() const override { return "menu"; }
    bool handle(PluginCall&) override { throw 42; }
};

TEST(Gate, AFamilyThatThrowsAnythingIsStillAnsweredOnce) {
    FixtureTable files(kFiles);
    auto backend = std::make_unique<FakeBackend>();
    auto* fake = backend.get();
    auto shell = std::move(*Shell::Builder()
                                .plugin(std::make_unique<ThrowingFamily>())
                                .build(*config::build_app_context(files.table), std::move(backend)));
    ASSERT_TRUE(fake->core()->start());
    ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                        {"cmd", "plugin:menu|new"},
                        {"args", ordered_json::object()},
                        {"callback", 1},
                        {"error", 2}};
    EXPECT_NO_THROW(fake->window()->page_message(dump(msg)));
    fake->run_pending();
    auto d = fake->window()->deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].id, 2u);
    EXPECT_EQ(d[0].payload, "command plugin:menu|new failed");
}

TEST(Responder, ExactlyOnceFromAnyThreadDeliveredOnMain) {
    std::shared_ptr<Responder> kept;
    Harness h([&](InvokeRequest&, std::shared_ptr<Responder> r) {
        kept = r;
        return true;
    });
    EXPECT_FALSE(h.call("slow"));  // taken, not yet answered
    std::vector<std::thread> threads;
    std::atomic<int> winners{0};
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { winners += kept->resolve(i) ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(h.window->deliveries().empty());  // not before the main thread runs
    h.fake->run_pending();
    EXPECT_EQ(h.window->deliveries().size(), 1u);
    EXPECT_FALSE(kept->reject("late"));
}

// An answer given as JSON text reaches the page as that text, whatever it holds; the script is a
// string literal of the script grammar, with no raw line break in it.
TEST(Responder, JsonTextAnswersReachThePageUnchanged) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a list", R"([{"id":"a","task":"Reconcile"},{"id":"b","task":""}])"},
        {"quotes of both kinds and backslashes", R"({"t":"it's \"here\" \\ \\\\ '' \u0027"})"},
        {"line breaks between values, a tab inside", "{\n  \"t\": \"a\\tb\"\r\n}"},
        {"line and paragraph separators", "[\"a\u2028b\u2029c\"]"},
        {"non-ASCII", "[\"Jos\u00e9 \u9332\u753b\"]"},
        {"a lone 0xE2 at the end", "[\"\xe2\x80\"]"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Harness h(
            [text = text](InvokeRequest&, std::shared_ptr<Responder> r) { return r->resolve(JsonText{text}), true; });
        auto answer = h.call("text");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->first);
        const auto expected = parse_ordered_json(text);
        EXPECT_EQ(answer->second, expected ? *expected : ordered_json());
        const std::string script = delivery_script_of_text(9, text);
        EXPECT_EQ(script.find_first_of("\n\r"), std::string::npos);
        EXPECT_EQ(script.find("\u2028"), std::string::npos);
    }
}

TEST(Responder, DroppedWithoutAnswerAnswersAnError) {
    Harness h([](InvokeRequest&, std::shared_ptr<Responder>) { return true; });
    auto answer = h.call("forgotten");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, "command forgotten ended without an answer");
}

TEST(ChannelTest, NumbersMessagesThenEnds) {
    Harness h;
    auto core = h.fake->core()->shared_from_this();
    {
        Channel channel(core, h.window, 77);
        std::thread producer([&] {
            for (int i = 0; i < 3; ++i) channel.send(ordered_json{{"n", i}});
        });
        producer.join();
    }
    h.fake->run_pending();
    auto d = h.window->deliveries();
    ASSERT_EQ(d.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d[i].id, 77u);
        EXPECT_EQ(d[i].payload, (ordered_json{{"index", i}, {"message", {{"n", i}}}}));
    }
    EXPECT_EQ(d[3].payload, (ordered_json{{"end", true}, {"index", 3}}));
}

TEST(Startup, SetupRunsAfterTheWindowAndFailuresGiveTheFatalTexts) {
    FixtureTable files(kFiles);
    auto context = *config::build_app_context(files.table);
    {
        auto backend = std::make_unique<FakeBackend>();
        auto* fake = backend.get();
        bool window_existed = false;
        auto shell = std::move(*Shell::Builder()
                                    .setup([&](AppHandle& app) -> Result<void, std::string> {
                                        window_existed = app.get_window("main") != nullptr && fake->window() != nullptr;
                                        return fail(std::string("unknown path"));
                                    })
                                    .build(context, std::move(backend)));
        auto started = fake->core()->start();
        ASSERT_FALSE(started);
        EXPECT_TRUE(window_existed);
        EXPECT_EQ(started.error(), "Failed to setup app: error encountered during setup hook: unknown path");
    }
    {
        auto backend = std::make_unique<FakeBackend>();
        backend->fail_window = "no window";
        auto* fake = backend.get();
        bool setup_ran = false;
        auto shell = std::move(*Shell::Builder()
                                    .setup([&](AppHandle&) -> Result<void, std::string> {
                                        setup_ran = true;
                                        return {};
                                    })
                                    .build(context, std::move(backend)));
        auto started = fake->core()->start();
        ASSERT_FALSE(started);
        EXPECT_FALSE(setup_ran);
        EXPECT_EQ(started.error(), "Failed to setup app: no window");
    }
    {
        auto backend = std::make_unique<FakeBackend>();
        backend->fail_init = "failed to initialise GTK: cannot open display";
        auto built = Shell::Builder().build(context, std::move(backend));
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message, "failed to initialise GTK: cannot open display");
    }
}

TEST(Startup, ManagedStateKeepsTheFirstValue) {
    Harness h;
    auto app = h.shell->handle();
    EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
    EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*app.state<int>(), 1);
    EXPECT_EQ(app.state<double>(), nullptr);
}

TEST(Startup, DestroyingTheLastWindowEndsTheLoopAfterTheListeners) {
    FixtureTable files(kFiles);
    auto backend = std::make_unique<FakeBackend>();
    auto* fake = backend.get();
    std::vector<WindowEvent> events;
    auto shell = std::move(*Shell::Builder()
                                .on_window_event([&](AppHandle&, Window&, WindowEvent e) {
                                    events.push_back(e);
                                    EXPECT_FALSE(fake->quit_called());
                                })
                                .build(*config::build_app_context(files.table), std::move(backend)));
    ASSERT_TRUE(fake->core()->start());
    ASSERT_TRUE(fake->window()->close());
    fake->run_pending();
    EXPECT_EQ(events, (std::vector<WindowEvent>{WindowEvent::CloseRequested, WindowEvent::Destroyed}));
    EXPECT_TRUE(fake->quit_called());
}

}  // namespace
}  // namespace vx::shell

namespace vx::shell {
namespace {

// The program's own page files, through the page server as the web view would ask for them.
TEST(PageServer, ServesEveryEmbeddedFileAsBuilt) {
    const auto& table = config::embedded_assets();
    PageServer server(&table, config::kContentSecurityPolicy);
    std::filesystem::path root = config::embedded_assets_source();
    std::vector<std::string> hashes;
    for (const auto& entry : table.entries()) {
        std::ifstream in(root / std::string(entry.path.substr(1)), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        auto r = server.serve(entry.path);
        EXPECT_EQ(r.path, entry.path);
        EXPECT_EQ(r.body, bytes.str()) << entry.path;
        EXPECT_EQ(r.csp.has_value(), entry.path.ends_with(".html")) << entry.path;
        if (entry.path.ends_with(".js")) {
            EXPECT_EQ(r.content_type, "text/javascript");
            hashes.push_back(config::csp_sha256(bytes.str()));
        }
    }
    ASSERT_FALSE(hashes.empty());
    for (const char* document : {"/", "/index.html", "/settings", "/assets/nothing-here.js"}) {
        auto r = server.serve(document);
        EXPECT_EQ(r.path, "/index.html") << document;
        ASSERT_TRUE(r.csp) << document;
        std::string expected = std::string(config::kContentSecurityPolicy) + "; script-src 'self'";
        for (const auto& h : table.global_script_hashes()) expected += " " + h;
        EXPECT_EQ(*r.csp, expected);
        for (const auto& h : hashes) EXPECT_NE(r.csp->find(h), std::string::npos) << document;
    }
}

}  // namespace
}  // namespace vx::shell

namespace vx::shell {
namespace {

TEST(ProcessFamily, ExitClosesTheWindowsThroughTheListenersAndEndsWithTheCode) {
    FixtureTable files(std::map<std::string, std::string>{{"/index.html", "x"}});
    auto backend = std::make_unique<FakeBackend>();
    auto* fake = backend.get();
    std::vector<WindowEvent> events;
    auto shell = std::move(*Shell::Builder()
                                .plugin(make_process_plugin())
                                .on_window_event([&](AppHandle&, Window&, WindowEvent e) { events.push_back(e); })
                                .build(*config::build_app_context(files.table), std::move(backend)));
    fake->post([&] {
        ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                            {"cmd", "plugin:process|exit"},
                            {"args", {{"code", 3}}},
                            {"callback", 1},
                            {"error", 2}};
        fake->window()->page_message(dump(msg));
    });
    EXPECT_EQ(shell->run(), 3);
    EXPECT_EQ(events, (std::vector<WindowEvent>{WindowEvent::CloseRequested, WindowEvent::Destroyed}));
    ASSERT_FALSE(fake->window()->deliveries().empty());
    EXPECT_EQ(fake->window()->deliveries().front().id, 1u);
}

// A window that does not close on exit is logged with its error, and the others still close.
TEST(ProcessFamily, ExitLogsAWindowThatDoesNotCloseAndClosesTheOthers) {
    FixtureTable files(std::map<std::string, std::string>{{"/index.html", "x"}});
    auto context = *config::build_app_context(files.table);
    auto second = context.config.windows.front();
    second.label = "second";
    context.config.windows.push_back(second);
    auto backend = std::make_unique<FakeBackend>();
    auto* fake = backend.get();
    std::vector<std::string> destroyed;
    auto shell = std::move(*Shell::Builder()
                                .on_window_event([&](AppHandle&, Window& window, WindowEvent e) {
                                    if (e == WindowEvent::Destroyed) destroyed.push_back(window.label());
                                })
                                .build(std::move(context), std::move(backend)));
    ASSERT_TRUE(fake->core()->start());
    fake->window("main")->fail_close = "the window manager said no";
    const vx::testing::LogCapture logs("warn");
    shell->handle().exit(0);
    fake->run_pending();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"second"}));
    EXPECT_EQ(logs.count("a window did not close on exit window=main error=the window manager said no"), 1)
        << logs.text();
}

}  // namespace
}  // namespace vx::shell

namespace vx::shell {
namespace {

std::u8string to_u8(const std::string& ascii) { return std::u8string(ascii.begin(), ascii.end()); }

TEST(AssetScope, OnlyFilesUnderSessions) {
    namespace fs = std::filesystem;
    // A data folder whose name is not ASCII, as a user's profile folder may be: the page names
    // files in UTF-8.
    fs::path data = fs::temp_directory_path() / (u8"vx-scope-\u30C7\u30FC\u30BF-" + to_u8(std::to_string(::getpid())));
    fs::create_directories(data / "sessions" / "abc" / "deep");
    std::ofstream(data / "vistrel.db") << "db";
    std::ofstream(data / "sessions" / "abc" / "events.jsonl") << "{}";
    std::ofstream(data / "sessions" / "abc" / "deep" / "x.txt") << "x";
    // The Windows runtime's std::filesystem makes no symbolic links (ENOSYS); the link case is
    // then left out and the test says so.
    std::error_code link_error;
    fs::create_symlink(data / "vistrel.db", data / "sessions" / "abc" / "link.db", link_error);
    const bool linked = !link_error;
    EXPECT_TRUE(linked || link_error == std::errc::function_not_supported) << link_error.message();
    AssetScope scope(config::kAssetScope, data);
    const auto u8 = data.u8string();
    const std::string d(u8.begin(), u8.end());
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {d + "/sessions/abc/events.jsonl", true},
        {d + "/sessions/abc/deep/x.txt", true},
        {d + "/sessions/abc/events%2Ejsonl", true},
        {d + "/vistrel.db", false},
        {d + "/sessions/../vistrel.db", false},
        {d + "/sessions/%2e%2e/vistrel.db", false},
        {d + "/sessions/abc/link.db", false},  // a link out of the scope
        {d + "/sessions", false},
        {d + "/sessions/abc", false},
        {d + "/sessions/abc/missing", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) {
        if (!linked && c.path.ends_with("/link.db")) continue;
        EXPECT_EQ(scope.resolve(c.path).has_value(), c.allowed) << c.path;
    }
    fs::remove_all(data);
    if (!linked) GTEST_SKIP() << "no symbolic links on this system: the link case did not run";
}

}  // namespace
}  // namespace vx::shell
