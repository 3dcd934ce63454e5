#include "upload/http_client.h"

#include "upload/testing/raw_http_server.h"
#include "upload/testing/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vx::upload {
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
    testing::ScratchDir dir;
    auto victim = dir.path() / "victim";
    testing::write_file(victim, "keep me");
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

TEST(HttpClientFaults, StalledOrDroppedConnectionFailsWithoutNamingTheUrl) {
    HttpClientOptions options;
    options.low_speed_time = std::chrono::seconds(1);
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

}  // namespace
}  // namespace vx::upload
