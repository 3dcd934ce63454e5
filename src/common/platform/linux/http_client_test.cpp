#include "common/http_client.h"

#include "common/testing/raw_http_server.h"
#include "common/testing/unique_temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vx::http {
namespace {

using testing::RawHttpServer;
using testing::RecordedRequest;
using testing::Reply;

Reply with_etag(std::string etag) {
    Reply r;
    r.headers.push_back({"ETag", std::move(etag)});
    return r;
}

class HttpClientTest : public ::testing::Test {
protected:
    std::shared_ptr<HttpClient> client = HttpClient::create().value();
};

TEST_F(HttpClientTest, PutSendsOnlyItsOwnHeadersWithALengthAndReadsTheFinalEtag) {
    RawHttpServer server([](const RecordedRequest&) { return with_etag("\"final\""); });
    // An interim 100 Continue that carries an ETag of its own must not be taken for the answer.
    server.set_continue_headers({{"ETag", "\"interim\""}});

    HttpRequest post;
    post.url = server.origin() + "/v1/uploads";
    post.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
    post.body = "{}";
    ASSERT_TRUE(client->send(post));

    std::string big(3u << 20, 'b');  // large enough for the client to ask for 100-continue
    HttpRequest put;
    put.method = HttpMethod::Put;
    put.url = server.origin() + "/s3/k?partNumber=1";
    put.body = big;
    auto answer = client->send(put, BodyRead::Discard);
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_NE(answer->header("etag"), nullptr);
    EXPECT_EQ(*answer->header("etag"), "\"final\"");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& sent = requests[1];
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.body, big);
    EXPECT_FALSE(sent.chunked);
    ASSERT_NE(sent.header("Content-Length"), nullptr);
    EXPECT_EQ(*sent.header("Content-Length"), std::to_string(big.size()));
    ASSERT_NE(sent.header("Expect"), nullptr) << "the interim answer was really exercised";
    // Nothing of the previous request's header list leaks into the presigned PUT.
    EXPECT_EQ(sent.header("Authorization"), nullptr);
    EXPECT_EQ(sent.header("Content-Type"), nullptr);
    EXPECT_EQ(server.connections(), 1) << "the connection is reused";

    // Without the handshake the body goes out at once, and nothing else changes.
    put.expect_continue = false;
    auto direct = client->send(put, BodyRead::Discard);
    ASSERT_TRUE(direct) << direct.error().text();
    EXPECT_EQ(server.requests().back().header("Expect"), nullptr);
    EXPECT_EQ(server.requests().back().body, big);
    EXPECT_EQ(*direct->header("etag"), "\"final\"");

    put.body = {};
    auto empty = client->send(put, BodyRead::Discard);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*server.requests().back().header("Content-Length"), "0");
}

TEST_F(HttpClientTest, UrlGoesOutExactlyAsGiven) {
    RawHttpServer server([](const RecordedRequest&) { return Reply(); });
    const char* targets[] = {
        "/bucket/sessions/u/./s/../video.mp4?X-Amz-Signature=ab%2Fcd&partNumber=1",
        "/b/k%20with%20space?a=1&a=2&empty=",
        "/b//double//slash",
    };
    for (const char* target : targets) {
        HttpRequest put;
        put.method = HttpMethod::Put;
        put.url = server.origin() + target;
        put.body = "x";
        ASSERT_TRUE(client->send(put));
        EXPECT_EQ(server.requests().back().target, target);
    }
}

TEST_F(HttpClientTest, RefusesWhatItMustNotSend) {
    const auto dir = vx::testing::make_unique_temp_dir("vx-http");
    ASSERT_FALSE(dir.empty());
    auto victim = dir / "victim";
    std::ofstream(victim) << "keep me";
    RawHttpServer server([](const RecordedRequest&) { return Reply(); });

    struct Case {
        std::string url;
        std::vector<HttpHeader> headers;
        std::string error;
    };
    const Case cases[] = {
        {"file://" + victim.string(), {}, "builder error: Unsupported protocol"},
        {"ftp://127.0.0.1/x", {}, "builder error: Unsupported protocol"},
        {server.origin() + "/a b", {}, "builder error: invalid URL"},
        {server.origin() + "/a\r\nHost: evil", {}, "builder error: invalid URL"},
        {server.origin() + "/ok", {{"X-Value", "a\rb"}}, "builder error: invalid header value"},
        {server.origin() + "/ok", {{"X-Value", "a\nb"}}, "builder error: invalid header value"},
        {server.origin() + "/ok", {{"Bad Name", "v"}}, "builder error: invalid header name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest put;
        put.method = HttpMethod::Put;
        put.url = c.url;
        put.headers = c.headers;
        put.body = "overwritten";
        auto sent = client->send(put);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().text(), c.error);
    }
    EXPECT_TRUE(server.requests().empty());
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

    HttpRequest tab;
    tab.url = server.origin() + "/ok";
    tab.headers = {{"X-Value", "a\tb"}};
    EXPECT_TRUE(client->send(tab)) << "a tab is a legal header character";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
    RawHttpServer server([](const RecordedRequest& r) {
        Reply reply;
        if (r.path() == "/from") {
            reply.status = 307;
            reply.headers.push_back({"Location", "/to"});
        }
        return reply;
    });
    HttpRequest post;
    post.url = server.origin() + "/from";
    auto answer = client->send(post);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 307);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Following redirects is a caller's choice (the updater's), and then only a few and only to the
// schemes the client allows.
TEST(HttpClientRedirects, FollowedOnlyWhenAskedAndOnlyWithinTheAllowedSchemes) {
    RawHttpServer server([](const RecordedRequest& r) {
        Reply reply;
        auto to = [&](const std::string& location) {
            reply.status = 302;
            reply.headers.push_back({"Location", location});
        };
        if (r.path() == "/from") to("/to");
        if (r.path() == "/loop") to("/loop");
        if (r.path() == "/ftp") to("ftp://127.0.0.1/x");
        if (r.path() == "/to") reply.body = "arrived";
        return reply;
    });
    HttpClientOptions options;
    options.max_redirects = 3;
    auto client = HttpClient::create(options).value();
    HttpRequest get;
    get.method = HttpMethod::Get;

    get.url = server.origin() + "/from";
    auto followed = client->send(get);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(followed->header("Location"), nullptr) << "the headers are the last answer's";

    get.url = server.origin() + "/loop";
    const std::size_t before = server.requests().size();
    // A loop ends after the last redirect allowed, which comes back as the answer.
    auto loop = client->send(get);
    ASSERT_TRUE(loop) << loop.error().text();
    EXPECT_EQ(loop->status, 302);
    EXPECT_EQ(server.requests().size() - before, 4u) << "the first request and three redirects";

    get.url = server.origin() + "/ftp";
    // A redirect to another scheme is not followed: it is the answer.
    const std::size_t sent = server.requests().size();
    auto elsewhere = client->send(get);
    ASSERT_TRUE(elsewhere) << elsewhere.error().text();
    EXPECT_EQ(elsewhere->status, 302);
    EXPECT_EQ(server.requests().size(), sent + 1);

    HttpClientOptions https_only;
    https_only.schemes = "https";
    get.url = server.origin() + "/to";
    auto plain = HttpClient::create(https_only).value()->send(get);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "builder error: Unsupported protocol");
}

// A caller that can use only a whole body (a token answer, an update) has it dropped past its cap:
// an announced length past it ends the transfer before any of it is read, a body that grows past
// it ends there. The observer sees the announced length and every piece of a body that fits.
TEST(HttpClientAnswers, AWholeBodyOrNone) {
    RawHttpServer server([](const RecordedRequest& r) {
        if (r.path() == "/endless") return Reply::endless_body(65536, std::chrono::milliseconds(0));
        Reply reply;
        reply.body = std::string(10, 'a');
        return reply;
    });
    auto client = HttpClient::create().value();
    HttpRequest get;
    get.method = HttpMethod::Get;
    get.over_cap = OverCap::Drop;
    std::optional<std::uint64_t> announced;
    std::size_t pieces = 0;
    get.on_body_start = [&](std::optional<std::uint64_t> length) { announced = length; };
    get.on_body_piece = [&](std::size_t n) { pieces += n; };

    get.url = server.origin() + "/ten";
    get.max_body_bytes = 10;
    auto whole = client->send(get);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->body, std::string(10, 'a'));
    EXPECT_FALSE(whole->body_truncated);
    EXPECT_EQ(announced, 10u);
    EXPECT_EQ(pieces, 10u);

    get.max_body_bytes = 9;
    pieces = 0;
    auto over = client->send(get);
    ASSERT_TRUE(over) << over.error().text();
    EXPECT_TRUE(over->body_truncated);
    EXPECT_EQ(over->body, "");
    EXPECT_EQ(over->body_cap, 9u);
    EXPECT_EQ(pieces, 0u) << "nothing of a body announced past its cap is read";

    get.url = server.origin() + "/endless";
    get.max_body_bytes = 100000;
    auto endless = client->send(get);
    ASSERT_TRUE(endless) << endless.error().text();
    EXPECT_TRUE(endless->body_truncated);
    EXPECT_EQ(endless->body, "");
}

// An overall limit counts the whole exchange from its start; its failure is named as libcurl
// names it, without the URL.
TEST(HttpClientAnswers, AnOverallLimitEndsASilentServer) {
    using namespace std::chrono_literals;
    RawHttpServer server([](const RecordedRequest&) {
        Reply r;
        r.delay = 5s;
        return r;
    });
    HttpClientOptions options;
    options.total_timeout = 300ms;
    auto client = HttpClient::create(options).value();
    HttpRequest post;
    post.url = server.origin() + "/token?secret=s3cr3t";
    post.body = "a=b";
    auto answer = client->send(post);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), HttpError::Kind::Send);
    EXPECT_EQ(answer.error().cause().rfind("Timeout was reached", 0), 0u) << answer.error().cause();
    EXPECT_EQ(answer.error().text().find("s3cr3t"), std::string::npos) << answer.error().text();
    EXPECT_EQ(answer.error().cause().find("s3cr3t"), std::string::npos) << answer.error().cause();
}

TEST(HttpClientFaults, StalledOrDroppedConnectionFailsWithoutNamingTheUrl) {
    HttpClientOptions options;
    options.stall_time = std::chrono::seconds(1);
    auto client = HttpClient::create(options).value();
    RawHttpServer server([](const RecordedRequest&) { return Reply(); });
    server.set_head_hook([](const RecordedRequest& r) -> std::optional<Reply> {
        if (r.path() == "/stall") return Reply::stall();
        return Reply::drop_after_bytes(1000);
    });
    for (const char* path : {"/stall", "/drop"}) {
        SCOPED_TRACE(path);
        std::string body(2u << 20, 'x');
        HttpRequest put;
        put.method = HttpMethod::Put;
        put.url = server.origin() + path + "?X-Amz-Signature=s3cr3t";
        put.body = body;
        auto sent = client->send(put);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().text().find("s3cr3t"), std::string::npos) << sent.error().text();
        EXPECT_NE(sent.error().kind(), HttpError::Kind::Builder) << sent.error().text();
    }
}

// A slow link that goes on moving is never cut, however long the last of the body takes to drain
// from the socket's buffers; a peer that stops reading part way, or never answers, is. The server
// reads with a small receive buffer, so what the client has handed to its socket runs far ahead of
// what has arrived, as on a slow uplink. The windows stand in for the real 60 s and 120 s.
TEST(HttpClientFaults, SlowButMovingUploadCompletesAndAStoppedOneIsCut) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        Reply read;
        std::chrono::milliseconds answer_delay;
        bool answered;  // else nothing must have moved for the stall window
    };
    const std::size_t body_bytes = 192u << 10;
    const Case cases[] = {
        {"reads 32 KiB/s", Reply::read_slowly(4096, 125ms), 0ms, true},
        {"stops reading after 64 KiB", Reply::read_slowly(4096, 10ms, 64u << 10), 0ms, false},
        {"reads it all, never answers", Reply::read_slowly(65536, 0ms), 600s, false},
    };
    HttpClientOptions options;
    options.stall_time = 1s;
    options.answer_timeout = 1s;
    // No room for a drain at a floor rate: only the peer's acknowledgements can keep it going.
    options.drain_floor_bytes_per_second = 1u << 30;
    auto client = HttpClient::create(options).value();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server(
            [&](const RecordedRequest&) {
                Reply r = with_etag("\"slow\"");
                r.delay = c.answer_delay;
                return r;
            },
            4096);
        server.set_head_hook([&](const RecordedRequest&) -> std::optional<Reply> { return c.read; });
        std::string body(body_bytes, 's');
        HttpRequest put;
        put.method = HttpMethod::Put;
        put.url = server.origin() + "/s3/k?partNumber=1";
        put.body = body;
        put.expect_continue = false;
        auto answer = client->send(put, BodyRead::Discard);
        if (!c.answered) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), HttpError::Kind::Send) << answer.error().text();
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().text();
        ASSERT_NE(answer->header("ETag"), nullptr);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].body, body);
    }
}

// An answer that never stops arriving ends within its bound, keeps at most its cap, and an
// unread body does not hold the transfer at all. Each case is ended by the one bound it checks:
// a fast answer meets its size bound (or its unread body ends it at the head) long before a
// minute-long answer bound, and a slow one (2 KB/s) would need far longer than its 1500 ms answer
// bound to reach any size bound, so a loaded machine slows either kind without letting the other
// bound end it first.
TEST(HttpClientAnswers, EveryAnswerEndsWithinItsSizeAndTimeBounds) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        Reply reply;
        BodyRead read;
        std::chrono::milliseconds answer_timeout;
        bool ok;            // the send succeeds (with what was kept)
        std::string error;  // else the start of its error text
    };
    constexpr auto kSizeBound = std::chrono::milliseconds(60s);
    constexpr auto kTimeBound = 1500ms;
    const Case cases[] = {
        {"endless fast body, kept", Reply::endless_body(65536, 0ms), BodyRead::Keep, kSizeBound, true, ""},
        {"endless fast body, not read", Reply::endless_body(65536, 0ms), BodyRead::Discard, kSizeBound, true, ""},
        {"2 KB/s body, kept", Reply::endless_body(200, 100ms), BodyRead::Keep, kTimeBound, false,
         "request or response body error: answer not complete within 1500 ms"},
        {"2 KB/s body, not read", Reply::endless_body(200, 100ms), BodyRead::Discard, kSizeBound, true, ""},
        {"endless fast error body", Reply::endless_body(65536, 0ms, 500), BodyRead::Discard, kSizeBound, true, ""},
        {"endless fast head", Reply::endless_head(0ms), BodyRead::Discard, kSizeBound, false,
         "request or response body error: answer head larger than 65536 bytes"},
        {"head at 2 KB/s", Reply::endless_head(10ms), BodyRead::Discard, kTimeBound, false,
         "error sending request: no answer within 1500 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClientOptions options;
        options.answer_timeout = c.answer_timeout;
        auto client = HttpClient::create(options).value();
        RawHttpServer server([&](const RecordedRequest&) { return c.reply; });
        HttpRequest post;
        post.url = server.origin() + "/v1/uploads";
        post.body = "{}";
        post.max_body_bytes = 100000;
        const auto start = std::chrono::steady_clock::now();
        auto answer = client->send(post, c.read);
        const auto took = std::chrono::steady_clock::now() - start;
        // The server never gives up: the transfer ends at the case's own bound.
        if (c.answer_timeout == kSizeBound)
            EXPECT_LT(took, kSizeBound) << "ended by its size, before its answer bound";
        else
            EXPECT_GE(took, kTimeBound) << "ended by its answer bound";
        ASSERT_EQ(answer.has_value(), c.ok) << (answer ? "" : answer.error().text());
        if (!c.ok) {
            EXPECT_EQ(answer.error().text().rfind(c.error, 0), 0u) << answer.error().text();
            continue;
        }
        const bool success = answer->status == 200;
        const std::size_t cap = !success ? options.max_error_body_bytes : c.read == BodyRead::Keep ? 100000 : 0;
        EXPECT_EQ(answer->body.size(), cap);
        EXPECT_EQ(answer->body_truncated, cap > 0);
    }
}

// Complete and abort read no body of a 2xx answer: a connection that drops after the head is an
// answer all the same. A body that was to be used and is cut is an error.
TEST(HttpClientAnswers, HeadWithoutItsBodyIsAnAnswerWhenTheBodyIsNotRead) {
    auto client = HttpClient::create().value();
    RawHttpServer server([](const RecordedRequest&) { return Reply::cut_after_head(200, std::string(100, 'a'), 10); });
    HttpRequest post;
    post.url = server.origin() + "/v1/uploads/complete";
    post.body = "{}";
    auto unread = client->send(post, BodyRead::Discard);
    ASSERT_TRUE(unread) << unread.error().text();
    EXPECT_EQ(unread->status, 200);
    auto read = client->send(post, BodyRead::Keep);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), HttpError::Kind::Body) << read.error().text();

    RawHttpServer nothing([](const RecordedRequest&) { return Reply::cut_after_head(204, std::string(50, 'a'), 0); });
    post.url = nothing.origin() + "/v1/uploads/abort";
    auto empty = client->send(post, BodyRead::Discard);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(empty->status, 204);
}

// A store that takes longer than the stall window to assemble an object is waited for when
// the request says so; a normal request is cut.
TEST(HttpClientAnswers, LongAnswerWaitOutlastsTheLowSpeedLimit) {
    using namespace std::chrono_literals;
    HttpClientOptions options;
    options.stall_time = 1s;  // stands in for 60 s; the server below stands in for a 65 s store
    options.long_answer_timeout = 30s;
    auto client = HttpClient::create(options).value();
    RawHttpServer server([](const RecordedRequest&) {
        Reply r;
        r.delay = 3s;
        return r;
    });
    HttpRequest post;
    post.url = server.origin() + "/v1/uploads/complete";
    post.body = "{}";
    auto normal = client->send(post, BodyRead::Discard);
    ASSERT_FALSE(normal);
    EXPECT_EQ(normal.error().kind(), HttpError::Kind::Send) << normal.error().text();
    post.answer_wait = AnswerWait::Long;
    auto slow = client->send(post, BodyRead::Discard);
    ASSERT_TRUE(slow) << slow.error().text();
    EXPECT_EQ(slow->status, 200);
}

// The program's own bounds fit a real store: a minute of silence on a part, many minutes for
// assembling an object.
TEST(HttpClientAnswers, DefaultBoundsFitALargeObject) {
    HttpClientOptions options;
    EXPECT_EQ(options.stall_time, std::chrono::seconds(60));
    // Where acknowledgements cannot be read, a 10 KB/s uplink still gets its parts through.
    EXPECT_GT(options.drain_floor_bytes_per_second, 0u);
    EXPECT_LE(options.drain_floor_bytes_per_second, 10000u);
    EXPECT_GE(options.long_answer_timeout, std::chrono::minutes(10));
    EXPECT_GE(options.answer_timeout, std::chrono::minutes(1));
}

}  // namespace
}  // namespace vx::http
