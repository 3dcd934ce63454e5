// The whole sign-in on Windows against the loopback issuer (tests/peers/issuer, started outside
// Wine by scripts/lib/windows-tests, which exports VX_TEST_ISSUER): the listener on Winsock, the
// code exchange through libcurl, the tokens in the Credential Manager. The browser is played
// through the URL-launcher seam by a libcurl client that follows the issuer's scripted login and
// consent to the loopback callback, as a browser would.
#include "auth/browser_login.h"

#include "common/env.h"
#include "common/utf8.h"
#include "store/store.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <wincred.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

namespace vx::auth {
namespace {

// Plays the system browser: each opened URL is fetched on a thread of its own with redirects
// followed and cookies kept, like fake-browser.sh on Linux.
class CurlBrowser {
public:
    CurlBrowser() = default;
    CurlBrowser(const CurlBrowser&) = delete;
    CurlBrowser& operator=(const CurlBrowser&) = delete;
    ~CurlBrowser() {
        for (std::thread& thread : m_threads) thread.join();
    }

    UrlOpener opener() {
        return [this](const std::string& url) -> Result<void, std::string> {
            std::lock_guard<std::mutex> lock(m_mutex);
            opened.push_back(url);
            m_threads.emplace_back([this, url] { visit(url); });
            return {};
        };
    }

    long last_status() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }

    std::vector<std::string> opened;

private:
    static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

    void visit(const std::string& url) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) return;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlBrowser::discard);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
    }

    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    long m_status = 0;
};

// A private folder, removed after everything in it has been closed (Windows keeps open files).
struct ScratchFolder {
    ScratchFolder() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vx-win-signin-" + std::to_string(::GetCurrentProcessId()));
};

// The generic credential as another Windows program sees it: the blob as UTF-8 text.
std::optional<std::string> read_credential_manager_entry() {
    PCREDENTIALW raw = nullptr;
    if (!::CredReadW(L"zelvane-session.com.zelvane.vistrel", CRED_TYPE_GENERIC, 0, &raw)) return std::nullopt;
    std::u16string text(reinterpret_cast<const char16_t*>(raw->CredentialBlob), raw->CredentialBlobSize / 2);
    std::wstring user = raw->UserName != nullptr ? raw->UserName : L"";
    ::CredFree(raw);
    if (user != L"zelvane-session") return std::nullopt;
    return utf16_to_utf8(text);
}

TEST(WindowsSignIn, FullSignInAgainstTheIssuerKeepsTheTokensInTheCredentialManager) {
    auto issuer = env_var("VX_TEST_ISSUER");
    if (!issuer) GTEST_SKIP() << "VX_TEST_ISSUER not set: the issuer peer is not running";
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    ASSERT_TRUE(clear_token());
    ASSERT_EQ(::_putenv_s(kIssuerVariable, issuer->c_str()), 0);

    ScratchFolder dir;
    auto store = store::Store::open(dir.path / "vistrel.db");
    ASSERT_TRUE(store) << store.error().text();

    CurlBrowser browser;
    LoginContext context;
    context.browser.open_url = browser.opener();
    context.auth_cache = std::make_shared<AuthCache>();
    context.access_token_cache = std::make_shared<AccessTokenCache>(std::nullopt);
    context.save_profile = [&](const store::UserProfile& profile) -> Result<void, std::string> {
        auto saved = store->save_user_profile(profile);
        if (!saved) return fail(saved.error().text());
        return {};
    };

    auto body = login(context);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, R"({"id":"user-123","email":"ada@example.test","name":"Ada Lovelace"})");
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_TRUE(std::regex_search(browser.opened[0], std::regex("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A876[5-9]"
                                                                "%2Fcallback")))
        << browser.opened[0];

    auto stored = load_token();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->access_token.empty());
    EXPECT_TRUE(stored->refresh_token);
    EXPECT_EQ(read_credential_manager_entry(), to_json_text(*stored));
    auto profile = store->get_user_profile();
    ASSERT_TRUE(profile && *profile);
    EXPECT_EQ((*profile)->id, "user-123");
    EXPECT_EQ(current_access_token(*context.access_token_cache), stored->access_token);

    ASSERT_TRUE(clear_token());
    EXPECT_FALSE(read_credential_manager_entry());
    ::_putenv_s(kIssuerVariable, "");
}

}  // namespace
}  // namespace vx::auth
