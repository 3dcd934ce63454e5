#include "upload/backend.h"

#include "common/json.h"
#include "upload/secret_scrub.h"
#include "upload/testing/raw_http_server.h"

#include <gtest/gtest.h>

namespace vx::upload {
namespace {

using testing::RawHttpServer;
using testing::Reply;

std::shared_ptr<http::HttpClient> make_client(http::HttpClientOptions options = {}) {
    auto client = http::HttpClient::create(options);
    EXPECT_TRUE(client);
    return *client;
}

http::HttpResponse answer(long status, std::string body = {}) {
    http::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TEST(BackendBodies, CompactWithMembersInDeclaredOrder) {
    EXPECT_EQ(create_upload_body("sessions/u/s/video.mp4", 5), R"({"key":"sessions/u/s/video.mp4","parts":5})");
    EXPECT_EQ(sign_parts_body("k", "up-1", {3, 5}), R"({"key":"k","upload_id":"up-1","part_numbers":[3,5]})");
    EXPECT_EQ(complete_upload_body("k", "up-1", {{1, "abc"}, {2, ""}}),
              R"({"key":"k","upload_id":"up-1","parts":[{"part_number":1,"etag":"abc"},{"part_number":2,"etag":""}]})");
    EXPECT_EQ(abort_upload_body("k", "up-1"), R"({"key":"k","upload_id":"up-1"})");
    EXPECT_EQ(presign_put_body("a\"b"), R"({"key":"a\"b"})");
}

TEST(BackendAnswers, DecodeStrictly) {
    struct Case {
        const char* body;
        bool ok;
    };
    const Case created[] = {
        {R"({"upload_id":"u","part_urls":["a","b"]})", true},
        {R"({"upload_id":"u","part_urls":[],"extra":{"x":1}})", true},
        {R"(  {"upload_id":"u","part_urls":["a"]}  )", true},
        {R"({"upload_id":"u"})", false},
        {R"({"upload_id":null,"part_urls":[]})", false},
        {R"({"upload_id":7,"part_urls":[]})", false},
        {R"({"upload_id":"u","part_urls":["a",1]})", false},
        {R"({"upload_id":"u","upload_id":"v","part_urls":[]})", false},
        {R"({"upload_id":"u","part_urls":[]} x)", false},
        {R"(["u"])", false},
        {"<html>Bad Gateway</html>", false},
        {"", false},
    };
    for (const Case& c : created) {
        SCOPED_TRACE(c.body);
        auto decoded = decode_created_upload(c.body);
        EXPECT_EQ(decoded.has_value(), c.ok);
        if (!decoded) {
            EXPECT_EQ(decoded.error().kind(), UploadError::Kind::Http);
            EXPECT_EQ(decoded.error().text().rfind("http error: error decoding response body", 0), 0u);
        }
    }
    const Case signed_parts[] = {
        {R"({"parts":[{"part_number":4,"url":"x"},{"part_number":2,"url":"y"}]})", true},
        {R"({"parts":[{"part_number":4294967295,"url":"x"}]})", true},
        {R"({"parts":[{"part_number":4294967296,"url":"x"}]})", false},
        {R"({"parts":[{"part_number":-1,"url":"x"}]})", false},
        {R"({"parts":[{"part_number":2.0,"url":"x"}]})", false},
        {R"({"parts":[{"part_number":"2","url":"x"}]})", false},
        {R"({"parts":[{"part_number":2}]})", false},
        {R"({"parts":[{"part_number":2,"url":"x","url":"y"}]})", false},
    };
    for (const Case& c : signed_parts) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(decode_signed_parts(c.body).has_value(), c.ok);
    }
    auto parts = decode_signed_parts(R"({"parts":[{"part_number":4,"url":"x"},{"part_number":2,"url":"y"}]})");
    ASSERT_TRUE(parts);
    EXPECT_EQ((*parts)[0].part_number, 4u);  // the answer's order is kept
    EXPECT_EQ((*parts)[1].url, "y");
    EXPECT_EQ(decode_presigned_put(R"({"url":"http://h/o"})").value(), "http://h/o");
}

TEST(CheckResponse, ErrorStatusCarriesStatusLineAndCappedBody) {
    struct Case {
        long status;
        std::string body;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {200, "anything", std::nullopt},
        {204, "", std::nullopt},
        {299, "", std::nullopt},
        {500, "boom", "backend error: HTTP 500 Internal Server Error: boom"},
        {418, "", "backend error: HTTP 418 I'm a teapot: "},
        {599, "x", "backend error: HTTP 599 <unknown status code>: x"},
        {302, "", "backend error: HTTP 302 Found: "},
        {400, "bad \xff utf8", "backend error: HTTP 400 Bad Request: bad \xEF\xBF\xBD utf8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto checked = check_response(answer(c.status, c.body));
        ASSERT_EQ(checked.has_value(), !c.error);
        if (c.error) {
            EXPECT_EQ(checked.error().text(), *c.error);
        }
    }
    auto huge = check_response(answer(503, std::string(1 << 20, 'z')));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(),
              "backend error: HTTP 503 Service Unavailable: " + std::string(kMaxErrorBodyBytes, 'z') + "…");
}

TEST(CheckPartResponse, ClassifiesObjectStoreStatus) {
    struct Case {
        long status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {200, std::nullopt},
        {304, std::nullopt},
        {100, std::nullopt},
        {403, "S3 rejected a presigned PUT with HTTP 403 (stale/expired signature)"},
        {404, "http error: HTTP status client error (404 Not Found)"},
        {500, "http error: HTTP status server error (500 Internal Server Error)"},
        {599, "http error: HTTP status server error (599 <unknown status code>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto checked = check_part_response(answer(c.status));
        ASSERT_EQ(checked.has_value(), !c.error);
        if (c.error) {
            EXPECT_EQ(checked.error().text(), *c.error);
        }
    }
}

TEST(CollectPartUrls, PairsEachPendingPartWithItsOwnUrl) {
    auto planned = plan_parts(16, 4);
    auto pending = pending_parts(planned, {1, 3});
    auto urls = collect_part_urls(pending, {"u1", "u2", "u3", "u4"});
    EXPECT_EQ(urls, (std::vector<PartUrl>{{2, "u2"}, {4, "u4"}}));
}

class BackendOverHttp : public ::testing::Test {
protected:
    RawHttpServer server{[](const testing::RecordedRequest& r) {
        if (r.path() == "/v1/uploads") return Reply::json(200, R"({"upload_id":"up","part_urls":["a"]})");
        if (r.path() == "/v1/uploads/complete") return Reply::json(200, "not json at all");
        if (r.path() == "/v1/uploads/abort") return Reply::json(500, "abort broke");
        return Reply::json(200, R"({"parts":[]})");
    }};
    std::optional<std::string> token;
    HttpBackend backend_for(std::string base) {
        return HttpBackend(make_client(), std::move(base), [this] { return token; });
    }
};

TEST_F(BackendOverHttp, TrailingSlashesGoAndTheTokenIsAskedForEveryRequest) {
    int asked = 0;
    HttpBackend backend(make_client(), server.origin() + "//", [&]() -> std::optional<std::string> {
        ++asked;
        return asked == 1 ? std::optional<std::string>("tok-1") : std::nullopt;
    });
    EXPECT_EQ(backend.base_url(), server.origin());
    ASSERT_TRUE(backend.create_upload("k", 1));
    ASSERT_TRUE(backend.complete_upload("k", "up", {{1, "e"}}));  // a 200 body is never read
    EXPECT_EQ(asked, 2);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/uploads");
    EXPECT_EQ(requests[0].method, "POST");
    ASSERT_NE(requests[0].header("Authorization"), nullptr);
    EXPECT_EQ(*requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"key":"k","parts":1})");
    EXPECT_EQ(requests[1].target, "/v1/uploads/complete");
    EXPECT_EQ(requests[1].header("Authorization"), nullptr) << "no token: no header at all";
}

TEST_F(BackendOverHttp, TokenWithLineBreakIsNeverSent) {
    using namespace std::string_literals;
    for (const std::string& bad : {"tok\r\nX-Injected: 1"s, "tok\n"s, "tok\0x"s}) {
        token = bad;
        auto backend = backend_for(server.origin());
        auto created = backend.create_upload("k", 1);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().text(), "http error: builder error: invalid header value");
        EXPECT_EQ(created.error().text().find("tok"), std::string::npos);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BackendOverHttp, AbortErrorAndUnreachableBackend) {
    auto backend = backend_for(server.origin());
    auto aborted = backend.abort_upload("k", "up");
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error().text(), "backend error: HTTP 500 Internal Server Error: abort broke");

    RawHttpServer* gone = new RawHttpServer([](const testing::RecordedRequest&) { return Reply(); });
    std::string origin = gone->origin();
    delete gone;
    auto unreachable = backend_for(origin + "/base?secret=1").create_upload("k", 1);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().text().rfind("http error: error sending request", 0), 0u)
        << unreachable.error().text();
    EXPECT_EQ(unreachable.error().text().find("secret"), std::string::npos);
}

// A create answer refused for its length still names the upload it created when the id comes
// before the cut: that upload is aborted once, with the id as the answer spells it.
TEST(CreatedUploadId, ReadFromTheKeptPrefixOfACutAnswer) {
    const std::string urls = R"("https://store.test/p?X-Amz-Signature=abc")";
    std::string many;
    for (int i = 0; i < 20003; ++i) many += (i ? "," : "") + urls;
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> aborted;
    };
    const Case cases[] = {
        {"id first", R"({"upload_id":"up-long","part_urls":[)" + many + "]}", "up-long"},
        {"id escaped, blanks around", "{ \"upload_id\" : \"up\\u002dx\" ,\"part_urls\":[" + many + "]}", "up-x"},
        {"id after other members",
         R"({"bucket":{"a":[1,"}"]},"n":-1.5e3,"ok":true,"upload_id":"up-3","part_urls":[)" + many + "]}", "up-3"},
        {"id after the cut", R"({"part_urls":[)" + many + R"(],"upload_id":"up-late"})", std::nullopt},
        {"id not a string", R"({"upload_id":7,"part_urls":[)" + many + "]}", std::nullopt},
        {"id empty", R"({"upload_id":"","part_urls":[)" + many + "]}", std::nullopt},
        {"not an object", "[" + many + "]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server{[&](const testing::RecordedRequest& r) {
            if (r.path() == "/v1/uploads") return Reply::json(200, c.body);
            return Reply::json(200, "{}");
        }};
        HttpBackend backend(make_client(), server.origin(), [] { return std::optional<std::string>("tok"); });
        auto created = backend.create_upload("sessions/u/s/video.mp4", 3);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().text(), "http error: error decoding response body: answer longer than 90112 bytes");
        std::vector<std::string> aborts;
        for (const auto& r : server.requests())
            if (r.path() == "/v1/uploads/abort") aborts.push_back(r.body);
        if (c.aborted) {
            EXPECT_EQ(aborts, std::vector<std::string>{abort_upload_body("sessions/u/s/video.mp4", *c.aborted)});
        } else {
            EXPECT_TRUE(aborts.empty());
        }
    }
    // A whole answer refused for another reason is read whole, whatever its member order.
    EXPECT_EQ(created_upload_id(R"({"part_urls":5,"upload_id":"up-w"})"), "up-w");
    EXPECT_EQ(created_upload_id(R"({"upload_id":"up-cut","part_ur)"), "up-cut");
    EXPECT_EQ(created_upload_id(R"({"upload_id":"up-cu)"), std::nullopt);
}

// The id is the top-level object's own member: a whole answer reads as a parsed one (a repeated
// member's last value), a cut one member by member up to the cut (the first, since a later one may
// be cut).
TEST(CreatedUploadId, OnlyTheTopLevelMemberCounts) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"whole, repeated", R"({"part_urls":5,"upload_id":"a","upload_id":"b"})", "b"},
        {"whole, repeated, last not a string", R"({"upload_id":"a","upload_id":null})", std::nullopt},
        {"cut, repeated", R"({"upload_id":"a","upload_id":"b","part_ur)", "a"},
        {"cut, first not a string", R"({"upload_id":["x"],"upload_id":"b","part_ur)", std::nullopt},
        {"cut inside the id's key", R"({"upload)", std::nullopt},
        {"nested member", R"({"x":{"upload_id":"inner"},"y":[{"upload_id":"inner"}],"part_ur)", std::nullopt},
        {"key as a value", R"({"x":"upload_id","part_ur)", std::nullopt},
        {"top level an array", R"(["upload_id","x")", std::nullopt},
        {"top level a string", R"("upload_id")", std::nullopt},
        {"too deep after the id", R"({"upload_id":"u","x":)" + std::string(300, '['), std::nullopt},
        {"deep but within the limit", R"({"upload_id":"u","x":)" + std::string(255, '['), "u"},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(created_upload_id(c.body), c.id);
    }
}

TEST(AnswerNesting, DeepAnswersAreRefusedWithoutACrash) {
    struct Case {
        std::size_t depth;
        bool within;
    };
    for (const Case c : {Case{1, true}, Case{256, true}, Case{257, false}, Case{100000, false}}) {
        SCOPED_TRACE(c.depth);
        const std::string inner = std::string(c.depth - 1, '[') + std::string(c.depth - 1, ']');
        const std::string body = R"({"upload_id":"u","part_urls":[],"x":)" + (c.depth > 1 ? inner : "0") + "}";
        EXPECT_EQ(vx::parse_json_limited(body).has_value(), c.within);
        auto created = decode_created_upload(body);
        EXPECT_EQ(created.has_value(), c.within) << (created ? "" : created.error().text());
        if (!c.within) {
            EXPECT_EQ(created.error().text(),
                      "http error: error decoding response body: nested deeper than 256 levels");
            EXPECT_FALSE(decode_signed_parts(body));
            EXPECT_FALSE(decode_presigned_put(body));
        }
    }
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(vx::parse_json_limited(R"({"s":")" + std::string(1000, '[') + R"(\"x"})", 2));
}

TEST(ScrubSecrets, TokenAndUrlSecretsAreRedactedEvenWhenCut) {
    const std::string url =
        "https://s3.example/b/"
        "k?partNumber=1&X-Amz-Credential=AKIA%2F20261216%2Fus-east-1&X-Amz-Signature=abc123def&x=1";
    EXPECT_EQ(url_secrets(url),
              (std::vector<std::string>{"AKIA%2F20261216%2Fus-east-1", "AKIA/20261216/us-east-1", "abc123def"}));
    std::vector<std::string> secrets = url_secrets(url);
    secrets.push_back("tok-123456");
    EXPECT_EQ(scrub_secrets("auth Bearer tok-123456, sig abc123def, cred AKIA/20261216/us-east-1", secrets),
              "auth Bearer [redacted], sig [redacted], cred [redacted]");
    EXPECT_EQ(scrub_secrets("cut inside tok-12", secrets), "cut inside [redacted]");
    EXPECT_EQ(scrub_secrets("ends with tok", secrets), "ends with tok") << "fewer than four characters are kept";

    // The scrub comes before the cut to the stored length, so no piece is left at the edge.
    std::string body = std::string(kMaxErrorBodyBytes - 4, 'x') + "tok-123456";
    auto checked = check_response(answer(500, body), secrets);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text().find("tok-"), std::string::npos);
}

}  // namespace
}  // namespace vx::upload
