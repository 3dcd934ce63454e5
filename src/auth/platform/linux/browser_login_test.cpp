#include "auth/browser_login.h"

#include "auth/platform/linux/stub_issuer.h"
#include "auth/platform/linux/test_peers.h"
#include "auth/testing/memory_credential.h"
#include "common/json.h"
#include "common/time.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace vx::auth {
namespace {

using namespace std::chrono_literals;

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

std::filesystem::path temp_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("vx-auth-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string query_value(const std::string& url, const std::string& name) {
    for (auto& [n, v] : vx::parse_form_urlencoded(url.substr(url.find('?') + 1)))
        if (n == name) return v;
    return {};
}

// The whole sign-in against oidc-provider: the browser played by curl, the tokens in the real
// Secret Service, the profile in a real store file.
TEST(BrowserLogin, FullSignInAgainstTheIssuer) {
    testing::KeyringLock keyring;
    testing::IssuerPeer issuer;
    ASSERT_TRUE(issuer.ready()) << issuer.problem();
    ASSERT_TRUE(clear_token());

    auto dir = temp_dir("signin");
    auto store = vx::store::Store::open(dir / "vistrel.db");
    ASSERT_TRUE(store) << store.error().text();
    testing::FakeBrowser browser;
    // Trailing slashes on the setting are dropped from both URLs.
    ScopedEnv env(kIssuerVariable, (issuer.origin() + "///").c_str());

    LoginContext context;
    context.browser.open_url = browser.opener();
    context.auth_cache = std::make_shared<AuthCache>();
    context.access_token_cache = std::make_shared<AccessTokenCache>(std::optional<std::string>("old-token"));
    int focused = 0;
    context.focus_window = [&] { ++focused; };
    context.save_profile = [&](const store::UserProfile& profile) -> Result<void, std::string> {
        auto saved = store->save_user_profile(profile);
        if (!saved) return fail(saved.error().text());
        return {};
    };

    auto body = login(context);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, R"({"id":"user-123","email":"ada@example.test","name":"Ada Lovelace"})");

    ASSERT_EQ(browser.opened.size(), 1u);
    const std::string& url = browser.opened[0];
    std::smatch port;
    ASSERT_TRUE(std::regex_search(url, port, std::regex("127\\.0\\.0\\.1%3A(\\d+)%2Fcallback")));
    EXPECT_TRUE(std::regex_match(
        url, std::regex(std::regex_replace(issuer.origin(), std::regex("\\."), "\\.") +
                        "/api/auth/oauth2/authorize\\?response_type=code&client_id=vistrel-desktop"
                        "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
                        port[1].str() +
                        "%2Fcallback&scope=openid\\+profile\\+email\\+offline_access"
                        "&state=[A-Za-z0-9_-]{43}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256")))
        << url;
    const int bound_port = std::stoi(port[1].str());
    EXPECT_GE(bound_port, 8765);
    EXPECT_LE(bound_port, 8769);

    auto stored = load_token();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->access_token.empty());
    ASSERT_TRUE(stored->refresh_token);
    EXPECT_EQ(stored->expires_in, 3600u);
    EXPECT_NEAR(static_cast<double>(stored->obtained_at_unix), static_cast<double>(vx::system_now_secs()), 60.0);
    // The set says whose it is: the id_token's subject, the profile's id.
    EXPECT_EQ(stored->subject, "user-123");
    // The Secret Service holds the same JSON text, as another client reads it.
    std::string secret = testing::run_and_read(
        {"secret-tool", "lookup", "service", "com.zelvane.vistrel", "account", "zelvane-session"});
    EXPECT_EQ(secret, to_json_text(*stored));

    auto profile = store->get_user_profile();
    ASSERT_TRUE(profile && *profile);
    EXPECT_EQ(**profile, (store::UserProfile{"user-123", "ada@example.test", std::string("Ada Lovelace")}));
    EXPECT_EQ(**context.auth_cache->lock(), **profile);
    EXPECT_EQ(current_access_token(*context.access_token_cache), stored->access_token);
    EXPECT_EQ(focused, 1);

    ASSERT_TRUE(clear_token());
    std::filesystem::remove_all(dir);
}

// The issuer itself refuses the exchange (an unknown resource indicator): the page's text, nothing stored.
TEST(BrowserLogin, TheIssuerRefusingTheExchangeStoresNothing) {
    testing::IssuerPeer issuer;
    ASSERT_TRUE(issuer.ready()) << issuer.problem();
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    testing::FakeBrowser browser;
    BrowserLoginOptions options;
    options.token_store = store.get();
    options.open_url = browser.opener();
    options.callback_ports = {0};
    options.settings.resource = "https://elsewhere.example/api";
    auto result = browser_login(issuer.origin(), options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "token exchange failed: 400 Bad Request (invalid_target)");
    EXPECT_EQ(entry->writes, 0);
}

// A real browser: headless Chromium walks the redirects and must be shown the page, not a reset.
TEST(BrowserLogin, SignsInThroughARealHeadlessBrowser) {
    testing::IssuerPeer issuer;
    ASSERT_TRUE(issuer.ready()) << issuer.problem();
    auto dir = temp_dir("chromium");
    ScopedEnv log("VX_FAKE_BROWSER_LOG", (dir / "page.html").c_str());
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    BrowserLoginOptions options;
    options.token_store = store.get();
    options.callback_ports = {0};
    options.callback_wait = 60s;
    std::optional<testing::FakeBrowser> browser(std::in_place, "headless-chromium.sh");
    options.open_url = browser->opener();
    auto result = browser_login(issuer.origin(), options);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->profile.id, "user-123");
    EXPECT_EQ(store->load()->access_token, result->access_token);
    browser.reset();  // waits for Chromium to write what it showed
    std::ifstream page(dir / "page.html");
    std::string shown((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(shown.find("Signed in to Zelvane"), std::string::npos) << shown;
    std::filesystem::remove_all(dir);
}

struct FailureCase {
    const char* name;
    // The callback's query for the given state; empty: the browser never comes back.
    std::function<std::string(const std::string&)> callback;
    testing::StubAnswer answer;
    std::string error;  // exact text, or a prefix when it ends in "*"
};

std::string good_callback(const std::string& state) { return "code=the-code&state=" + state + "&iss=x"; }

TEST(BrowserLogin, FailuresGiveTheirTextAndStoreNothing) {
    const std::string padded_claims = R"("id_token":"eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1MSJ9==.s")";
    const FailureCase cases[] = {
        {"state mismatch",
         [](const std::string&) { return std::string("code=c&state=someone-elses"); },
         {},
         "sign-in state mismatch"},
        {"error redirect",
         [](const std::string& s) { return "error=access_denied&state=" + s; },
         {},
         "token exchange failed: authorize error: access_denied"},
        {"error with description",
         [](const std::string& s) { return "state=" + s + "&error=server_error&error_description=try+later"; },
         {},
         "token exchange failed: authorize error: server_error try later"},
        {"no code",
         [](const std::string& s) { return "state=" + s; },
         {},
         "invalid oauth configuration: callback missing code"},
        {"invalid_grant",
         good_callback,
         {400, R"({"error":"invalid_grant","error_description":"x"})"},
         "token exchange failed: 400 Bad Request (invalid_grant)"},
        {"html body",
         good_callback,
         {502, "<html><body>bad gateway</body></html>", "text/html"},
         "token exchange failed: 502 Bad Gateway (unknown_error)"},
        {"empty body", good_callback, {400, ""}, "token exchange failed: 400 Bad Request (unknown_error)"},
        {"numeric error",
         good_callback,
         {400, R"({"error":5})"},
         "token exchange failed: 400 Bad Request (unknown_error)"},
        {"empty error: the code as given, empty",
         good_callback,
         {400, R"({"error":"","error_description":"x"})"},
         "token exchange failed: 400 Bad Request ()"},
        {"redirect not followed",
         good_callback,
         {302, "", "text/plain", "http://127.0.0.1:1/elsewhere"},
         "token exchange failed: 302 Found (unknown_error)"},
        {"unknown status",
         good_callback,
         {599, "{}"},
         "token exchange failed: 599 <unknown status code> (unknown_error)"},
        {"2xx not json",
         good_callback,
         {200, "<html>ok</html>", "text/html"},
         "token decode: error decoding response body: invalid JSON"},
        {"2xx wrong type",
         good_callback,
         {200, R"({"access_token":"a","expires_in":"3600"})"},
         "token decode: error decoding response body: invalid type for `expires_in`, expected a non-negative integer"},
        {"no id_token",
         good_callback,
         {200, R"({"access_token":"a","refresh_token":"r","expires_in":60})"},
         kNoIdTokenText},
        {"padded id_token", good_callback, {200, R"({"access_token":"a",)" + padded_claims + "}"}, kNoIdTokenText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::StubIssuer stub;
        stub.answer_with(c.answer);
        auto entry = std::make_shared<testing::MemoryEntry>();
        auto store = testing::memory_token_store(entry);
        testing::ScriptedBrowser browser(c.callback);
        BrowserLoginOptions options = browser.login_options(store.get());
        auto result = browser_login(stub.origin(), options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(entry->writes, 0);
        EXPECT_FALSE(entry->text);
    }
}

TEST(BrowserLogin, SendsTheExactTokenRequestAndStoresTheAnswer) {
    testing::StubIssuer stub;
    stub.answer_with({200, R"({"access_token":"a-1","id_token":")" +
                               testing::unsigned_jwt(R"({"sub":"u-7","email":null})") + R"(","extra":[1]})"});
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    testing::ScriptedBrowser browser(good_callback);
    BrowserLoginOptions options = browser.login_options(store.get());
    options.settings.resource = "https://zelvane.com/api";
    auto result = browser_login(stub.origin() + "/", options);
    ASSERT_TRUE(result) << result.error();

    // No email claim: the empty text; no name: absent.
    EXPECT_EQ(result->profile, (store::UserProfile{"u-7", "", std::nullopt}));
    EXPECT_EQ(store::user_profile_body(result->profile), R"({"id":"u-7","email":""})");
    EXPECT_EQ(result->access_token, "a-1");
    // No expires_in stores 0; no refresh_token stores none.
    auto stored = store->load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->expires_in, 0u);
    EXPECT_FALSE(stored->refresh_token);

    auto requests = stub.recorded();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/auth/oauth2/token");
    EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_FALSE(requests[0].has_authorization);
    const std::string& url = browser.opened.at(0);
    const std::string redirect = query_value(url, "redirect_uri");
    const std::string verifier_prefix = "&client_id=vistrel-desktop&code_verifier=";
    const std::string& body = requests[0].body;
    EXPECT_EQ(body.substr(0, body.find(verifier_prefix)),
              "grant_type=authorization_code&code=the-code&redirect_uri=" + vx::form_urlencode(redirect));
    std::string verifier = body.substr(body.find(verifier_prefix) + verifier_prefix.size(), 43);
    EXPECT_EQ(body.substr(body.find(verifier_prefix) + verifier_prefix.size() + 43),
              "&resource=https%3A%2F%2Fzelvane.com%2Fapi");
    // The verifier sent is the one behind the challenge in the authorization URL.
    EXPECT_EQ(pkce_challenge(verifier).challenge, query_value(url, "code_challenge"));
}

TEST(BrowserLogin, ListenerBrowserAndTimeLimits) {
    // Outlives the stub, whose server thread may still be leaving the hook that waits on it.
    std::mutex gate;
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    testing::StubIssuer stub;
    {
        // All five ports taken: the browser is never opened.
        std::vector<CallbackListener> held;
        BrowserLoginOptions options;
        options.token_store = store.get();
        for (int i = 0; i < 5; ++i) {
            const std::uint16_t any[] = {0};
            held.push_back(std::move(*bind_callback_listener(any)));
            options.callback_ports.push_back(held.back().port);
        }
        options.callback_ports.erase(options.callback_ports.begin(), options.callback_ports.begin() + 5);
        int opened = 0;
        options.open_url = [&](const std::string&) -> Result<void, std::string> {
            ++opened;
            return {};
        };
        auto result = browser_login(stub.origin(), options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().rfind("could not bind any loopback callback port ([", 0), 0u) << result.error();
        EXPECT_NE(result.error().find("] all in use)"), std::string::npos);
        EXPECT_EQ(opened, 0);
    }
    {
        // The browser never comes back: the (shortened) wait ends the sign-in.
        BrowserLoginOptions options;
        options.token_store = store.get();
        options.callback_ports = {0};
        options.callback_wait = 200ms;
        options.open_url = [](const std::string&) -> Result<void, std::string> { return {}; };
        auto result = browser_login(stub.origin(), options);
        EXPECT_EQ(result.error(), kTimedOutText);
    }
    {
        // The launcher fails, and the listener is closed again.
        const std::uint16_t any[] = {0};
        std::uint16_t port = bind_callback_listener(any)->port;
        BrowserLoginOptions options;
        options.token_store = store.get();
        options.callback_ports = {port};
        options.open_url = [](const std::string&) -> Result<void, std::string> {
            return fail(std::string("no browser"));
        };
        EXPECT_EQ(browser_login(stub.origin(), options).error(), "open browser: no browser");
        const std::uint16_t same[] = {port};
        EXPECT_TRUE(bind_callback_listener(same));
    }
    {
        // A token endpoint that never answers fails the exchange at the client's (shortened) limit.
        std::unique_lock<std::mutex> closed(gate);
        stub.before_answer([&] { std::lock_guard<std::mutex> wait(gate); });
        testing::ScriptedBrowser browser(good_callback);
        BrowserLoginOptions options;
        options.token_store = store.get();
        options.callback_ports = {0};
        options.request_timeout = 300ms;
        options.open_url = browser.opener();
        auto result = browser_login(stub.origin(), options);
        closed.unlock();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().rfind("token exchange: Timeout was reached", 0), 0u) << result.error();
    }
    {
        // Nothing listens at the issuer, or the issuer setting is not a URL the client takes.
        for (std::string issuer : {std::string("http://127.0.0.1:1"), std::string("ftp://127.0.0.1:21"),
                                   std::string("http://127.0.0.1:1/x\r\nX-Injected: 1")}) {
            SCOPED_TRACE(issuer);
            testing::ScriptedBrowser browser(good_callback);
            BrowserLoginOptions options;
            options.token_store = store.get();
            options.callback_ports = {0};
            options.open_url = browser.opener();
            auto result = browser_login(issuer, options);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().rfind("token exchange: ", 0), 0u) << result.error();
        }
    }
    EXPECT_EQ(entry->writes, 0);
    {
        // The credential store refuses: its text, unchanged.
        entry->fail_with = storage_failure("locked");
        stub.before_answer({});
        testing::ScriptedBrowser browser(good_callback);
        BrowserLoginOptions options;
        options.token_store = store.get();
        options.callback_ports = {0};
        options.open_url = browser.opener();
        EXPECT_EQ(browser_login(stub.origin(), options).error(),
                  "store token: Platform secure storage failure: locked");
    }
}

struct LoginFixture {
    testing::StubIssuer stub;
    std::shared_ptr<testing::MemoryEntry> entry = std::make_shared<testing::MemoryEntry>();
    std::unique_ptr<TokenStore> store = testing::memory_token_store(entry);
    testing::ScriptedBrowser browser{good_callback};
    LoginContext context;
    int focused = 0;

    LoginFixture() {
        ::setenv(kIssuerVariable, " \t", 1);  // blank: the default issuer
        context.browser.settings.default_issuer = stub.origin();
        context.browser.token_store = store.get();
        context.browser.callback_ports = {0};
        context.browser.open_url = browser.opener();
        context.auth_cache = std::make_shared<AuthCache>(
            SignInState(store::UserProfile{"before", "b@x", std::nullopt}));
        context.access_token_cache = std::make_shared<AccessTokenCache>(std::optional<std::string>("before-token"));
        context.focus_window = [this] { ++focused; };
    }
    ~LoginFixture() { ::unsetenv(kIssuerVariable); }
};

// The profile and caches of the earlier sign-in stay, so the earlier tokens must too: the user
// stays signed in as before, and never holds tokens of someone other than the stored profile.
TEST(Login, AFailedProfileSavePutsBackTheTokensFromBefore) {
    const std::optional<TokenSet> earlier_sets[] = {TokenSet{"earlier", "r0", 60, 1}, std::nullopt};
    for (const auto& earlier : earlier_sets) {
        SCOPED_TRACE(earlier ? "an earlier set" : "no earlier set");
        LoginFixture f;
        if (earlier) {
            ASSERT_TRUE(f.store->store(*earlier));
        }
        f.context.save_profile = [](const store::UserProfile&) -> Result<void, std::string> {
            return fail(std::string("sqlite error: disk I/O error"));
        };
        auto result = login(f.context);
        EXPECT_EQ(result.error(), "sqlite error: disk I/O error");
        EXPECT_EQ(f.store->load(), earlier);
        EXPECT_EQ((**f.context.auth_cache->lock())->id, "before");
        EXPECT_EQ(current_access_token(*f.context.access_token_cache), "before-token");
        EXPECT_EQ(f.focused, 0);
    }
}

TEST(Login, WithoutARecorderOrWithAPoisonedCacheTheSignInStillSucceeds) {
    LoginFixture f;
    f.context.auth_cache->poison();
    auto result = login(f.context);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, R"({"id":"user-9","email":"bo@example.test","name":"Bo"})");
    EXPECT_EQ(current_access_token(*f.context.access_token_cache), "access-1");
    EXPECT_EQ(f.store->load()->access_token, "access-1");
    EXPECT_EQ(f.focused, 1);
}

// The system's launcher opens the page: a URL handler registered in a private XDG data folder
// stands in for the default browser.
TEST(Login, OpensThePageWithTheSystemLauncher) {
    testing::KeyringLock keyring;
    testing::IssuerPeer issuer;
    ASSERT_TRUE(issuer.ready()) << issuer.problem();
    auto dir = temp_dir("launcher");
    std::filesystem::create_directories(dir / "data/applications");
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "data/applications/vx-fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake browser\nNoDisplay=true\n"
        << "Exec=" << (testing::issuer_peer_dir() / "fake-browser.sh").string() << " %u\n"
        << "MimeType=x-scheme-handler/http;\n";
    std::ofstream(dir / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=vx-fake-browser.desktop\n";
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    ScopedEnv issuer_env(kIssuerVariable, issuer.origin().c_str());

    LoginContext context;
    context.browser.callback_wait = 60s;
    context.access_token_cache = std::make_shared<AccessTokenCache>();
    auto result = login(context);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, R"({"id":"user-123","email":"ada@example.test","name":"Ada Lovelace"})");
    EXPECT_EQ(current_access_token(*context.access_token_cache), load_token()->access_token);
    ASSERT_TRUE(clear_token());
    EXPECT_FALSE(load_token());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vx::auth
