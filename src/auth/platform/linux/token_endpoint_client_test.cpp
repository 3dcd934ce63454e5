#include "auth/token_endpoint_client.h"

#include "auth/browser_login.h"
#include "auth/pkce.h"
#include "auth/platform/linux/stub_issuer.h"
#include "auth/testing/memory_credential.h"
#include "auth/token_refresh.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <limits>
#include <thread>

namespace vx::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A token endpoint that streams an answer of any size without holding it: a fixed length that
// it announces (and would keep sending), or chunks that never end. It counts what it managed to
// send before the client went away.
class FloodingIssuer {
public:
    enum class Framing { Announced = 1, EndlessChunks };

    FloodingIssuer(int status, std::string head, Framing framing, std::uint64_t announced_bytes = 0) {
        m_server.Post(
            R"(.*)", [this, status, head, framing, announced_bytes](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                auto write = [this, head](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                    // The head first, then filler that keeps any JSON string open.
                    std::string piece = offset < head.size() ? head.substr(offset) : std::string();
                    piece.resize(std::max(piece.size(), std::min<std::size_t>(wanted, 64 * 1024)), 'x');
                    piece.resize(std::min(piece.size(), wanted));
                    if (!sink.write(piece.data(), piece.size())) {
                        m_client_gone = true;
                        return false;
                    }
                    m_sent += piece.size();
                    return true;
                };
                if (framing == Framing::Announced) {
                    res.set_content_provider(static_cast<std::size_t>(announced_bytes), "application/json",
                                             [write](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                                 return write(offset, length, sink);
                                             });
                } else {
                    res.set_chunked_content_provider(
                        "application/json", [write](std::size_t offset, httplib::DataSink& sink) {
                            return write(offset, std::numeric_limits<std::size_t>::max(), sink);
                        });
                }
            });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        if (!vx::testing::eventually([&] { return m_server.is_running(); }))
            ADD_FAILURE() << "the flooding issuer did not start within a minute";
    }
    FloodingIssuer(const FloodingIssuer&) = delete;
    FloodingIssuer& operator=(const FloodingIssuer&) = delete;
    ~FloodingIssuer() {
        m_server.stop();
        m_thread.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::uint64_t sent() const { return m_sent.load(); }
    // Waits (bounded) until the server has seen the client close: the transfer was ended, not drained.
    bool saw_client_leave(std::chrono::seconds within) const {
        return vx::testing::eventually([&] { return m_client_gone.load(); }, within);
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<bool> m_client_gone{false};
};

// The process's peak resident memory, reset at construction.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_base_kib = read("VmHWM:");
    }
    std::int64_t growth_kib() const { return read("VmHWM:") - m_base_kib; }

private:
    static std::int64_t read(const std::string& field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
        return -1;
    }
    std::int64_t m_base_kib = 0;
};

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
// What a body cap may cost on top of the process: the kept body (256 KiB at most), libcurl's
// buffers and the test server's own.
constexpr std::int64_t kPeakBoundKib = 32 * 1024;
// The socket buffers between the two ends of a loopback connection hold a few MiB at most.
constexpr std::uint64_t kSentBound = 64ull * 1024 * 1024;

struct FloodCase {
    const char* name;
    int status;
    std::string head;
    FloodingIssuer::Framing framing;
    std::uint64_t announced_bytes;
    std::string sign_in_text;
    std::string refresh_text;
};

const std::string kTooLarge = "token decode: error decoding response body: the answer is larger than 262144 bytes";

std::vector<FloodCase> flood_cases() {
    using F = FloodingIssuer::Framing;
    return {
        {"1 GiB answer", 200, R"({"access_token":"a","pad":")", F::Announced, kGiB, kTooLarge, kTooLarge},
        {"endless chunked answer", 200, R"({"access_token":"a","pad":")", F::EndlessChunks, 0, kTooLarge, kTooLarge},
        {"512 MiB error body", 400, R"({"error":")", F::Announced, kGiB / 2,
         "token exchange failed: 400 Bad Request (unknown_error)",
         "token refresh failed: 400 Bad Request (unknown_error)"},
        {"endless chunked error body", 400, R"({"error":"invalid_grant","error_description":")", F::EndlessChunks, 0,
         "token exchange failed: 400 Bad Request (unknown_error)",
         "token refresh failed: 400 Bad Request (unknown_error)"},
    };
}

std::string callback_without_iss(const std::string& state) { return "code=the-code&state=" + state; }

void report(const FloodCase& c, const char* through, std::chrono::milliseconds took, std::int64_t peak_kib,
            std::uint64_t sent) {
    std::cout << through << " / " << c.name << ": " << took.count() << " ms, peak RSS +" << peak_kib << " KiB, "
              << sent / 1024 << " KiB sent before the client closed\n";
}

// The sign-in against a server whose answer never fits: the page gets the text below at once,
// memory stays bounded, and the server sees the connection closed rather than read to the end.
TEST(TokenEndpointClientCaps, AnOversizedAnswerEndsTheSignInAtOnce) {
    for (const auto& c : flood_cases()) {
        SCOPED_TRACE(c.name);
        FloodingIssuer issuer(c.status, c.head, c.framing, c.announced_bytes);
        auto entry = std::make_shared<testing::MemoryEntry>();
        auto store = testing::memory_token_store(entry);
        testing::ScriptedBrowser browser(callback_without_iss);
        BrowserLoginOptions options = browser.login_options(store.get());

        PeakMemory peak;
        const auto started = Clock::now();
        auto result = browser_login(issuer.origin(), options);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.sign_in_text);
        EXPECT_LT(peak.growth_kib(), kPeakBoundKib);
        EXPECT_TRUE(issuer.saw_client_leave(30s));
        EXPECT_LT(issuer.sent(), kSentBound);
        EXPECT_FALSE(entry->text);
        report(c, "sign-in", took, peak.growth_kib(), issuer.sent());
    }
}

// The background refresh against the same answers: one WARN with a short text, the stored set
// and the cached token untouched (none of these says the refresh token is dead).
TEST(TokenEndpointClientCaps, AnOversizedAnswerFailsOneRefreshAttempt) {
    for (const auto& c : flood_cases()) {
        SCOPED_TRACE(c.name);
        FloodingIssuer issuer(c.status, c.head, c.framing, c.announced_bytes);
        auto entry = std::make_shared<testing::MemoryEntry>();
        auto store = testing::memory_token_store(entry);
        const TokenSet due{"old-access", "R", 600, 1};
        ASSERT_TRUE(store->store(due));
        AccessTokenCache cache(std::optional<std::string>("old-access"));
        RefreshOptions options;
        options.token_store = store.get();
        vx::testing::LogCapture lines("info");

        PeakMemory peak;
        const auto started = Clock::now();
        EXPECT_EQ(refresh_once(issuer.origin(), cache, options), RefreshOutcome::Failed);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        lines.stop();
        EXPECT_TRUE(lines.contains("token refresh failed error=" + c.refresh_text + "\n")) << lines.text();
        EXPECT_LT(lines.text().size(), 1024u);
        EXPECT_LT(peak.growth_kib(), kPeakBoundKib);
        EXPECT_TRUE(issuer.saw_client_leave(30s));
        EXPECT_LT(issuer.sent(), kSentBound);
        EXPECT_EQ(store->load(), due);
        EXPECT_EQ(current_access_token(cache), "old-access");
        report(c, "refresh", took, peak.growth_kib(), issuer.sent());
    }
}

// The caps leave room for what real servers send: a token answer with a large id_token, and an
// error answer with a long description before its "error" member.
TEST(TokenEndpointClientCaps, AnswersWithinTheirCapsAreReadWhole) {
    testing::StubIssuer stub;
    const std::string claims = testing::unsigned_jwt(R"({"sub":"u-1","groups":")" + std::string(150'000, 'g') +
                                                     R"("})");
    stub.queue(
        {200, R"({"access_token":"a","id_token":")" + claims + R"(","pad":")" + std::string(50'000, 'p') + R"("})"});
    stub.queue({400, R"({"error_description":")" + std::string(15'000, 'd') + R"(","error":"invalid_grant"})"});
    auto client = TokenEndpointClient::create();
    ASSERT_TRUE(client) << client.error();

    auto answer = client->post_form(stub.origin() + "/token", {{"a", "b"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body_status, BodyStatus::Complete);
    auto decoded = decode_token_answer(*answer);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_TRUE(decoded->id_token);
    EXPECT_EQ(decode_id_claims(*decoded->id_token)->sub, "u-1");

    auto refused = client->post_form(stub.origin() + "/token", {{"a", "b"}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body_status, BodyStatus::Complete);
    EXPECT_EQ(error_reason(refused->body), "invalid_grant");

    // One byte past a cap is past it.
    TokenEndpointOptions tight;
    tight.max_answer_bytes = 10;
    tight.max_error_body_bytes = 10;
    stub.queue({200, "{\"a\":\"bcd\"}"});
    stub.queue({200, "{\"a\":\"bc\"}"});
    stub.queue({500, "{\"a\":\"bcd\"}"});
    auto tight_client = TokenEndpointClient::create(tight);
    ASSERT_TRUE(tight_client);
    EXPECT_EQ(tight_client->post_form(stub.origin(), {})->body_status, BodyStatus::OverLimit);
    EXPECT_EQ(tight_client->post_form(stub.origin(), {})->body, "{\"a\":\"bc\"}");
    auto over = tight_client->post_form(stub.origin(), {});
    EXPECT_EQ(over->status, 500);
    EXPECT_EQ(over->body_status, BodyStatus::OverLimit);
    EXPECT_EQ(over->body_limit_bytes, 10u);
}

}  // namespace
}  // namespace vx::auth
