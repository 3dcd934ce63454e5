// The dispatcher on the fake back end: names, argument decoding and texts, the bodies of this
// build, task commands, and calls before the state is registered.
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "config/app_config.h"
#include "shell/fake_backend.h"

#include <gtest/gtest.h>

namespace vx::app {
namespace {

using shell::FakeBackend;

struct Harness {
    explicit Harness(bool register_state = true) {
        DispatcherOptions options;
        options.launch_url = [this](const std::string& url) -> Result<void, std::string> {
            launched.push_back(url);
            if (launcher_error) return fail(*launcher_error);
            return {};
        };
        // No browser and no real credential entry here: the command tests cover sign-in.
        options.login.open_url = [](const std::string&) -> Result<void, std::string> {
            return fail(std::string("no browser in this test"));
        };
        options.token_store = &token_store;
        options.desktop_session = [this] { return desktop; };
        auto backend = std::make_unique<FakeBackend>();
        fake = backend.get();
        shell = std::move(*shell::Shell::Builder()
                               .invoke_handler(make_invoke_handler(options))
                               .build(*config::build_app_context(config::embedded_assets()), std::move(backend)));
        EXPECT_TRUE(fake->core()->start());
        if (register_state) shell->handle().manage(std::make_shared<AppState>());
        window = fake->window();
    }

    // One page call; waits for its answer (task commands answer from other threads).
    std::pair<bool, ordered_json> call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        std::uint64_t ok = next++, err = next++;
        std::size_t before = window->deliveries().size();
        ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                            {"cmd", cmd},
                            {"args", std::move(args)},
                            {"callback", ok},
                            {"error", err}};
        window->page_message(dump(msg));
        fake->run_until([&] { return window->deliveries().size() > before; });
        auto d = window->deliveries();
        EXPECT_EQ(d.size(), before + 1);
        return {d.back().id == ok, d.back().payload};
    }

    auth::TokenStore token_store{[]() -> Result<std::unique_ptr<auth::CredentialBackend>, auth::CredentialError> {
        return fail(auth::storage_unavailable("no credential store in this test"));
    }};
    FakeBackend* fake;
    std::unique_ptr<shell::Shell> shell;
    std::shared_ptr<shell::FakeWindow> window;
    std::vector<std::string> launched;
    std::optional<std::string> launcher_error;
    system::DesktopSession desktop = system::DesktopSession::X11;
    std::uint64_t next = 1;
};

const char* kCommands[] = {"login",
                           "logout",
                           "app_info",
                           "open_url",
                           "get_theme",
                           "set_theme",
                           "auth_status",
                           "close_window",
                           "list_sessions",
                           "upload_status",
                           "resize_window",
                           "stop_recording",
                           "submit_session",
                           "start_recording",
                           "discard_session",
                           "recording_state",
                           "permission_status",
                           "request_permission",
                           "retry_failed_uploads",
                           "open_permission_settings"};

TEST(Dispatcher, TakesExactlyTheTwentyNames) {
    Harness h;
    for (const char* name : kCommands) {
        auto [ok, value] = h.call(name, {{"url", "https://x.test"},
                                         {"theme", "dark"},
                                         {"width", 1},
                                         {"height", 1},
                                         {"name", ""},
                                         {"kind", "screen"},
                                         {"sessionId", "s"}});
        if (!ok) {
            EXPECT_EQ(value.get<std::string>().find("not found"), std::string::npos) << name;
        }
    }
    for (const char* miss :
         {"Login", "login ", " login", "list-sessions", "start_recordin", "app_infos", "", "LOGOUT"}) {
        auto [ok, value] = h.call(miss);
        EXPECT_FALSE(ok);
        EXPECT_EQ(value, std::string("Command ") + miss + " not found") << miss;
    }
}

TEST(Dispatcher, ArgumentErrorsTable) {
    Harness h;
    struct Case {
        const char* cmd;
        ordered_json args;
        std::string expected;  // the whole text, or its beginning when it ends with "..."
    };
    const Case cases[] = {
        {"open_url", ordered_json::object(),
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {"open_url",
         {{"url", nullptr}},
         "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
        {"open_url",
         {{"url", 5}},
         "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
        {"resize_window",
         {{"width", "480"}, {"height", 600}},
         "invalid args `width` for command `resize_window`: invalid type: string \"480\", expected f64"},
        {"resize_window",
         {{"height", "x"}},
         "invalid args `width` for command `resize_window`: command resize_window missing required key width"},
        {"resize_window",
         {{"width", true}, {"height", 1}},
         "invalid args `width` for command `resize_window`: invalid type: boolean `true`, expected f64"},
        {"resize_window",
         {{"width", 1}, {"height", ordered_json::array()}},
         "invalid args `height` for command `resize_window`: invalid type: sequence, expected f64"},
        {"retry_failed_uploads",
         {{"sessionId", nullptr}},
         "invalid args `sessionId` for command `retry_failed_uploads`: invalid type: null, expected a string"},
        {"request_permission", ordered_json::object(),
         "invalid args `kind` for command `request_permission`: command request_permission missing required key kind"},
        {"set_theme",
         {{"theme", ordered_json::object()}},
         "invalid args `theme` for command `set_theme`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto [ok, value] = h.call(c.cmd, c.args);
        EXPECT_FALSE(ok) << c.cmd;
        EXPECT_EQ(value, c.expected) << c.cmd;
    }
    EXPECT_TRUE(h.launched.empty());
    EXPECT_TRUE(h.window->operations().empty());
}

TEST(Dispatcher, BytesPayloadIsRefusedForPageArguments) {
    Harness h;
    std::uint64_t ok = 900, err = 901;
    ordered_json msg = {{"key", h.fake->core()->bridge_key().text()},
                        {"cmd", "open_url"},
                        {"bytes", true},
                        {"callback", ok},
                        {"error", err}};
    h.window->page_message(dump(msg));
    // open_url runs on the blocking pool: its answer comes from there.
    h.fake->run_until([&] { return !h.window->deliveries().empty(); });
    auto d = h.window->deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].id, err);
    EXPECT_EQ(d[0].payload,
              "invalid args `url` for command `open_url`: command open_url expected a value for key url "
              "but the IPC call used a bytes payload");
}

TEST(Dispatcher, WindowCommands) {
    Harness h;
    EXPECT_EQ(h.call("resize_window", {{"width", 480}, {"height", 612.5}, {"extra", "ignored"}}),
              std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(h.window->operations().back(), "set_inner_size 480.000000x612.500000");
    EXPECT_EQ(h.call("close_window"), std::make_pair(true, ordered_json(nullptr)));
    h.fake->run_pending();
    EXPECT_TRUE(h.fake->quit_called());
}

TEST(Dispatcher, OpenUrlTable) {
    using namespace std::string_literals;
    Harness h;
    struct Case {
        std::string url;
        bool ok;
        const char* answer_or_launched;
    };
    const Case cases[] = {
        {"https://zelvane.com/help", true, "https://zelvane.com/help"},
        {"  HTTPS://Zelvane.COM  ", true, "https://zelvane.com/"},
        {"http://example.org:80/a b", true, "http://example.org/a%20b"},
        {"https://ex\tample.org/\n", true, "https://example.org/"},
        {"zelvane.com", false, "invalid url"},
        {"", false, "invalid url"},
        {"/relative/path", false, "invalid url"},
        {"https://", false, "invalid url"},
        {"https://bad host/", false, "invalid url"},
        {"file:///etc/passwd", false, "refusing to open non-web URL scheme: file"},
        {"mailto:someone@example.org", false, "refusing to open non-web URL scheme: mailto"},
        {"JavaScript:alert(1)", false, "refusing to open non-web URL scheme: javascript"},
        {"ftp://example.org/", false, "refusing to open non-web URL scheme: ftp"},
        // What is launched is what was checked: no control character gets through, and the user
        // part travels percent-encoded.
        {"http://evil.example\0@127.0.0.1:9/x"s, false, "invalid url"},
        {"http://127.0.0.1:9/x\0"s, false, "invalid url"},
        {"\0https://a.test/"s, false, "invalid url"},
        {"https://a.test/\u0001", false, "invalid url"},
        {"https://a.test/\u007f", false, "invalid url"},
        {"https://a.test/\u0085", false, "invalid url"},
        {"https://a.test/\u001b[2J", false, "invalid url"},
        {"https://[::1 x]/", false, "invalid url"},
        {"http://evil example@127.0.0.1:9/x", true, "http://evil%20example@127.0.0.1:9/x"},
        {"http://u\"<>:p w@127.0.0.1:9/", true, "http://u%22%3C%3E:p%20w@127.0.0.1:9/"},
        {"http://a@b@127.0.0.1/", true, "http://a%40b@127.0.0.1/"},
        {"http://\u00e9:\u00e8@h.test/", true, "http://%C3%A9:%C3%A8@h.test/"},
        {"https://[::FFFF:1]:443/", true, "https://[::ffff:1]/"},
    };
    for (const auto& c : cases) {
        h.launched.clear();
        auto [ok, value] = h.call("open_url", {{"url", c.url}});
        EXPECT_EQ(ok, c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(value, nullptr);
            ASSERT_EQ(h.launched.size(), 1u) << c.url;
            EXPECT_EQ(h.launched[0], c.answer_or_launched);
        } else {
            EXPECT_EQ(value, c.answer_or_launched) << c.url;
            EXPECT_TRUE(h.launched.empty()) << c.url;
        }
    }
    h.launcher_error = "no handler for https";
    EXPECT_EQ(h.call("open_url", {{"url", "https://a.test"}}),
              std::make_pair(false, ordered_json("no handler for https")));
}

TEST(Dispatcher, PermissionAndInfoCommandsAnswerWithoutState) {
    Harness h(/*register_state=*/false);
    EXPECT_EQ(
        h.call("permission_status"),
        std::make_pair(true, ordered_json{{"screen_recording", true}, {"accessibility", true}, {"microphone", true}}));
    EXPECT_EQ(dump(h.call("permission_status").second),
              R"({"screen_recording":true,"accessibility":true,"microphone":true})");
    EXPECT_EQ(dump(h.call("app_info").second), R"({"name":"Zelvane","version":"0.0.0"})");
    EXPECT_EQ(h.call("request_permission", {{"kind", ""}}), std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(h.call("open_permission_settings", {{"kind", "Screen"}}),
              std::make_pair(false, ordered_json("unknown permission kind: Screen")));
    EXPECT_TRUE(h.launched.empty());
    // Where the system has a settings page for a permission, it is launched; an X11 desktop has none.
    if (auto address = system::permission_settings_address("Privacy_ScreenCapture")) {
        EXPECT_EQ(h.call("open_permission_settings", {{"kind", "screen"}}),
                  std::make_pair(true, ordered_json(nullptr)));
        EXPECT_EQ(h.launched, (std::vector<std::string>{*address}));
        h.launcher_error = "nothing handles it";
        EXPECT_EQ(h.call("open_permission_settings", {{"kind", "microphone"}}),
                  std::make_pair(false, ordered_json("could not open System Settings: nothing handles it")));
    } else {
        for (const char* kind : {"screen", "accessibility", "microphone"}) {
            auto [ok, text] = h.call("open_permission_settings", {{"kind", kind}});
            EXPECT_FALSE(ok) << kind;
            EXPECT_EQ(text.get<std::string>().rfind("could not open System Settings: this desktop has no permission "
                                                    "settings to open",
                                                    0),
                      0u)
                << text;
        }
        EXPECT_TRUE(h.launched.empty());
    }
    for (const char* cmd : {"logout", "auth_status", "list_sessions"}) {
        EXPECT_EQ(h.call(cmd), std::make_pair(false, ordered_json(std::string("invalid args `state` for command `") +
                                                                  cmd + "`: the application state is not registered")));
    }
}

// A Wayland desktop: screen and input capture cannot work, and every answer about them says how to
// get a session that can be recorded; the microphone is unaffected.
TEST(Dispatcher, WaylandSessionIsToldPlainly) {
    Harness h;
    h.desktop = system::DesktopSession::Wayland;
    EXPECT_EQ(dump(h.call("permission_status").second),
              R"({"screen_recording":false,"accessibility":false,"microphone":true})");
    auto says_x11 = [](const ordered_json& text, const std::string& prefix) {
        const std::string s = text.is_string() ? text.get<std::string>() : "";
        return s.rfind(prefix, 0) == 0 && s.find("Wayland") != std::string::npos &&
               s.find("X11 session at the login screen") != std::string::npos;
    };
    for (const char* kind : {"screen", "accessibility"}) {
        SCOPED_TRACE(kind);
        auto requested = h.call("request_permission", {{"kind", kind}});
        EXPECT_FALSE(requested.first);
        EXPECT_TRUE(says_x11(requested.second, "This desktop runs a Wayland session")) << requested.second;
        auto opened = h.call("open_permission_settings", {{"kind", kind}});
        EXPECT_FALSE(opened.first);
        EXPECT_EQ(opened.second, requested.second);
    }
    EXPECT_EQ(h.call("request_permission", {{"kind", "microphone"}}), std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(h.call("request_permission", {{"kind", "Screen"}}), std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(h.call("open_permission_settings", {{"kind", "Screen"}}),
              std::make_pair(false, ordered_json("unknown permission kind: Screen")));
    auto started = h.call("start_recording", {{"name", "a task"}});
    EXPECT_FALSE(started.first);
    EXPECT_TRUE(says_x11(started.second, "Could not start recording: This desktop runs a Wayland session"))
        << started.second;
    EXPECT_TRUE(h.launched.empty());

    // Back on X11 (a new login), the same program answers as before.
    h.desktop = system::DesktopSession::X11;
    EXPECT_EQ(dump(h.call("permission_status").second),
              R"({"screen_recording":true,"accessibility":true,"microphone":true})");
    EXPECT_EQ(h.call("request_permission", {{"kind", "screen"}}), std::make_pair(true, ordered_json(nullptr)));
}

}  // namespace
}  // namespace vx::app
