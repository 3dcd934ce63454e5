#include "upload/multipart.h"

#include "upload/testing/fake_upload_service.h"
#include "upload/testing/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vx::upload {
namespace {

using testing::FakeUploadService;
using testing::kPart;
using testing::LogCapture;
using testing::Reply;

constexpr std::int64_t kFiveParts = 4 * kPart + 1000;
constexpr std::int64_t kNow = 1'700'000'000'000;

class MultipartTest : public ::testing::Test {
protected:
    testing::ScratchDir dir;
    std::filesystem::path db = dir.path() / "vistrel.db";
    vx::store::Store store = testing::open_store(db);
    FakeUploadService fake;
    std::shared_ptr<http::HttpClient> client = http::HttpClient::create().value();
    HttpBackend backend{client, fake.origin(), [] { return std::optional<std::string>("tok"); }};
    vx::ShutdownSender sender;
    vx::ShutdownReceiver receiver = sender.subscribe();
    std::string bytes;

    vx::store::UploadJob make_job(std::int64_t total, std::int64_t part_size = kPart,
                                  std::optional<std::int64_t> declared_total = std::nullopt) {
        bytes = testing::pattern_bytes(static_cast<std::size_t>(total));
        auto path = testing::write_file(dir.path() / "sess" / "video.mp4", bytes);
        vx::store::NewUploadJob job{
            "sess", "video.mp4", "sessions/u/sess/video.mp4", path.string(), declared_total.value_or(total), part_size};
        EXPECT_TRUE(store.enqueue_upload_job(job, kNow));
        auto claimed = store.claim_next_job(kNow);
        EXPECT_TRUE(claimed && *claimed);
        return **claimed;
    }

    Result<UploadOutcome, UploadError> run(const vx::store::UploadJob& job) {
        return upload_job(store, backend, *client, job, kNow, &receiver);
    }

    // The job as a later attempt sees it: with whatever upload id the store now holds.
    vx::store::UploadJob again(vx::store::UploadJob job) {
        job.upload_id = testing::read_job(db, job.id).upload_id;
        return job;
    }

    std::vector<std::uint32_t> stored_numbers(std::int64_t id) {
        std::vector<std::uint32_t> out;
        auto parts = store.list_parts(id).value();
        for (auto& p : parts) out.push_back(p.part_number);
        return out;
    }

    std::vector<vx::json> bodies(const std::string& path) {
        std::vector<vx::json> out;
        for (auto& r : fake.backend_requests(path)) out.push_back(vx::json::parse(r.body));
        return out;
    }
};

TEST_F(MultipartTest, FreshJobStoresTheUploadIdFirstThenEachPartAndCompletes) {
    auto job = make_job(kFiveParts);
    std::vector<int> parts_stored_when_put;
    fake.on_part = [&](std::uint32_t) {
        auto row = testing::read_job(db, job.id);
        EXPECT_TRUE(row.upload_id.has_value()) << "upload id stored before any part is sent";
        parts_stored_when_put.push_back(row.parts);
    };
    auto outcome = run(job);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, UploadOutcome::Completed);

    EXPECT_EQ(bodies("/v1/uploads"), (std::vector<vx::json>{{{"key", job.key}, {"parts", 5}}}));
    EXPECT_EQ(fake.put_part_numbers(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(parts_stored_when_put, (std::vector<int>{0, 1, 2, 3, 4})) << "each ETag stored right after its part";
    for (auto& put : fake.part_puts()) {
        EXPECT_EQ(put.header("Authorization"), nullptr);
        EXPECT_EQ(put.header("Content-Type"), nullptr);
    }
    for (auto& post : fake.server().requests()) {
        if (post.method == "POST") {
            EXPECT_EQ(*post.header("Authorization"), "Bearer tok");
        }
    }
    auto complete = bodies("/v1/uploads/complete");
    ASSERT_EQ(complete.size(), 1u);
    ASSERT_EQ(complete[0]["parts"].size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(complete[0]["parts"][i]["part_number"], i + 1);
    EXPECT_EQ(fake.object(job.key), bytes);
    auto row = testing::read_job(db, job.id);
    EXPECT_EQ(row.status, "done");
    EXPECT_EQ(row.parts, 5);
}

TEST_F(MultipartTest, LaterAttemptSignsAndSendsOnlyTheMissingParts) {
    auto job = make_job(kFiveParts);
    // Part 4 is answered 500 once, then the connection drops in the middle of part 5's body.
    fake.part_fault = [](std::uint32_t part, int nth) -> std::optional<Reply> {
        if (part == 4 && nth == 1) return Reply::json(500, "slow down");
        return std::nullopt;
    };
    auto first = run(job);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "http error: HTTP status server error (500 Internal Server Error)");
    EXPECT_EQ(stored_numbers(job.id), (std::vector<std::uint32_t>{1, 2, 3}));

    fake.head_fault = [n = 0](std::uint32_t part) mutable -> std::optional<Reply> {
        if (part == 5 && ++n == 1) return Reply::drop_after_bytes(1000);
        return std::nullopt;
    };
    auto second = run(again(job));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), UploadError::Kind::Http) << second.error().text();
    EXPECT_EQ(stored_numbers(job.id), (std::vector<std::uint32_t>{1, 2, 3, 4}));

    fake.server().clear_requests();
    auto third = run(again(job));
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_EQ(fake.backend_requests("/v1/uploads").size(), 0u);
    EXPECT_EQ(bodies("/v1/uploads/parts")[0]["part_numbers"], vx::json({5}));
    EXPECT_EQ(fake.put_part_numbers(), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(bodies("/v1/uploads/complete")[0]["parts"].size(), 5u);
    EXPECT_EQ(fake.object(job.key), bytes);
}

TEST_F(MultipartTest, AllPartsStoredCompletesWithoutTheFile) {
    auto job = make_job(kFiveParts);
    fake.backend_fault = [n = 0](const std::string& path, const vx::json&) mutable -> std::optional<Reply> {
        if (path == "/v1/uploads/complete" && ++n == 1) return Reply::json(502, "gateway");
        return std::nullopt;
    };
    auto first = run(job);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "backend error: HTTP 502 Bad Gateway: gateway");
    std::filesystem::remove(job.local_path);

    fake.server().clear_requests();
    auto second = run(again(job));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_TRUE(fake.backend_requests("/v1/uploads/parts").empty());
    EXPECT_TRUE(fake.part_puts().empty());
    EXPECT_EQ(testing::read_job(db, job.id).status, "done");
    EXPECT_EQ(fake.object(job.key), bytes);
}

TEST_F(MultipartTest, BackendAnswersThatCannotBeUsed) {
    auto job = make_job(kFiveParts);
    fake.backend_fault = [](const std::string& path, const vx::json&) -> std::optional<Reply> {
        if (path == "/v1/uploads") return Reply::json(200, R"({"upload_id":"x","part_urls":["a","b","c","d"]})");
        return std::nullopt;
    };
    auto short_list = run(job);
    ASSERT_FALSE(short_list);
    EXPECT_EQ(short_list.error().text(), "backend error: backend returned 4 presigned URLs for 5 parts");
    EXPECT_FALSE(testing::read_job(db, job.id).upload_id);

    fake.backend_fault = [](const std::string& path, const vx::json&) -> std::optional<Reply> {
        if (path == "/v1/uploads") return Reply::json(200, "<html>maintenance</html>");
        return std::nullopt;
    };
    auto not_json = run(again(job));
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().text().rfind("http error: error decoding response body", 0), 0u);
    EXPECT_EQ(fake.backend_requests("/v1/uploads").size(), 2u) << "no id was stored, so each attempt creates";

    // A signing answer without part 4: the parts before it go up, then the call stops there.
    fake.backend_fault = nullptr;
    fake.part_fault = [](std::uint32_t part, int) -> std::optional<Reply> {
        if (part == 1) return Reply::json(503, "");
        return std::nullopt;
    };
    ASSERT_FALSE(run(again(job)));
    auto upload_id = testing::read_job(db, job.id).upload_id.value();
    fake.part_fault = nullptr;
    std::string origin = fake.origin();
    fake.backend_fault = [&](const std::string& path, const vx::json&) -> std::optional<Reply> {
        if (path != "/v1/uploads/parts") return std::nullopt;
        vx::json parts = vx::json::array();
        for (int n : {1, 2, 3, 5})
            parts.push_back(
                {{"part_number", n},
                 {"url", fmt::format("{}/s3/{}?uploadId={}&partNumber={}&gen=0", origin, job.key, upload_id, n)}});
        return Reply::json(200, vx::json{{"parts", parts}}.dump());
    };
    auto missing = run(again(job));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "backend error: no presigned URL for part 4");
    EXPECT_EQ(stored_numbers(job.id), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(MultipartTest, StaleSignatureIsResignedTwicePerCallAtMost) {
    auto job = make_job(kFiveParts);
    LogCapture log;
    // Part 2's first PUT finds its signature gone stale.
    bool expired = false;
    fake.on_part = [&](std::uint32_t part) {
        if (part == 2 && !expired) {
            expired = true;
            fake.expire_signatures(testing::read_job(db, job.id).upload_id.value());
        }
    };
    auto outcome = run(job);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(fake.put_part_numbers(), (std::vector<std::uint32_t>{1, 2, 2, 3, 4, 5}));
    EXPECT_EQ(bodies("/v1/uploads/parts")[0]["part_numbers"], vx::json({2, 3, 4, 5}));
    EXPECT_TRUE(
        log.contains("WARN vx_upload::worker: part PUT returned 403; re-signing remaining parts and retrying "
                     "job=" +
                     std::to_string(job.id) + " key=sessions/u/sess/video.mp4 resign=1 parts=[2, 3, 4, 5]"))
        << log.text();
    EXPECT_EQ(fake.object(job.key), bytes);
}

TEST_F(MultipartTest, ThirdRefusalInOneCallFailsAndTheNextCallCountsAnew) {
    auto job = make_job(kFiveParts);
    LogCapture log;
    fake.part_fault = [](std::uint32_t part, int nth) -> std::optional<Reply> {
        if ((part == 2 && nth <= 2) || (part == 4 && nth == 1)) return Reply::json(403, "AccessDenied");
        return std::nullopt;
    };
    auto first = run(job);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), UploadError::Kind::PresignExpired);
    EXPECT_EQ(first.error().text(), "S3 rejected a presigned PUT with HTTP 403 (stale/expired signature)");
    EXPECT_EQ(fake.backend_requests("/v1/uploads/parts").size(), 2u);
    EXPECT_TRUE(log.contains("resign=2 parts=[2, 3, 4, 5]")) << log.text();
    EXPECT_EQ(stored_numbers(job.id), (std::vector<std::uint32_t>{1, 2, 3}));

    fake.part_fault = [](std::uint32_t part, int nth) -> std::optional<Reply> {
        if (part == 4 && nth == 2) return Reply::json(403, "AccessDenied");
        return std::nullopt;
    };
    auto second = run(again(job));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(fake.object(job.key), bytes);
}

TEST_F(MultipartTest, EtagHeaderVariants) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"\"abc\"", "abc"},
        {"abc", "abc"},
        {"\"\"\"\"", ""},
        {"W/\"x y\"", "W/\"x y"},
        {"a\tb", "a\tb"},
        {"a\x80"
         "b",
         std::nullopt},
        {std::nullopt, std::nullopt},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("(no header)"));
        bytes = testing::pattern_bytes(100, static_cast<std::uint32_t>(round));
        auto path = testing::write_file(dir.path() / "sess" / "f.bin", bytes);
        vx::store::NewUploadJob nj{"sess", "f" + std::to_string(round++), "k", path.string(), 100, kPart};
        ASSERT_TRUE(store.enqueue_upload_job(nj, kNow));
        auto job = store.claim_next_job(kNow).value().value();
        fake.etag_for = [&](std::uint32_t, const std::string&) { return c.header; };
        auto outcome = run(job);
        if (c.stored) {
            ASSERT_TRUE(outcome) << outcome.error().text();
            auto parts = store.list_parts(job.id).value();
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0].etag, *c.stored);
            auto complete = bodies("/v1/uploads/complete");
            EXPECT_EQ(complete.back()["parts"][0]["etag"], *c.stored);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().text(), "S3 part upload returned no ETag (part 1)");
            EXPECT_TRUE(store.list_parts(job.id).value().empty());
        }
    }
}

TEST_F(MultipartTest, ShutdownIsHonouredOnlyBetweenParts) {
    LogCapture log;
    auto job = make_job(kFiveParts);
    // Set while part 2 is in flight: that part still goes up and is stored, part 3 never starts.
    fake.on_part = [&](std::uint32_t part) {
        if (part == 2) sender.send(true);
    };
    auto outcome = run(job);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, UploadOutcome::Interrupted);
    EXPECT_EQ(fake.put_part_numbers(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(stored_numbers(job.id), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(log.contains("INFO vx_upload::worker: upload interrupted by shutdown between parts job=" +
                             std::to_string(job.id) + " key=sessions/u/sess/video.mp4"));
    auto row = testing::read_job(db, job.id);
    EXPECT_EQ(row.status, "uploading");
    EXPECT_TRUE(fake.backend_requests("/v1/uploads/complete").empty());

    // Already true at the start: a fresh job creates and stores its upload, then sends nothing.
    fake.on_part = nullptr;
    fake.server().clear_requests();
    vx::store::NewUploadJob other{"sess", "events.jsonl", "k2", job.local_path, kFiveParts, kPart};
    ASSERT_TRUE(store.enqueue_upload_job(other, kNow));
    auto second = store.claim_next_job(kNow).value().value();
    auto stopped = run(second);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, UploadOutcome::Interrupted);
    EXPECT_TRUE(fake.part_puts().empty());
    EXPECT_TRUE(testing::read_job(db, second.id).upload_id.has_value());
}

// A file that is no longer the one queued (shorter, longer, gone) sends nothing: no upload is
// made and no part stored, so no cut copy can ever complete; the error names the file, and no
// later attempt could mend it.
TEST_F(MultipartTest, AFileThatChangedOrWentSinceItWasQueuedSendsNothing) {
    struct Case {
        const char* label;
        std::int64_t on_disk;  // -1: removed
        std::string error;     // after the path
    } cases[] = {
        {"shorter", 2 * kPart + 10,
         fmt::format(" has changed since it was queued ({} bytes now, {} then); it is not sent, so no cut copy is "
                     "stored",
                     2 * kPart + 10, kFiveParts)},
        {"longer", kFiveParts + 8,
         fmt::format(" has changed since it was queued ({} bytes now, {} then); it is not sent, so no cut copy is "
                     "stored",
                     kFiveParts + 8, kFiveParts)},
        {"gone", -1, " is gone: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A session of its own per case: a second job for the same file would be the first one.
        const std::string session = std::string("sess-") + c.label;
        const auto path = testing::write_file(
            dir.path() / session / "video.mp4",
            testing::pattern_bytes(static_cast<std::size_t>(c.on_disk < 0 ? kFiveParts : c.on_disk)));
        vx::store::NewUploadJob queued{session,       "video.mp4", "sessions/u/" + session + "/video.mp4",
                                       path.string(), kFiveParts,  kPart};
        ASSERT_TRUE(store.enqueue_upload_job(queued, kNow));
        auto claimed = store.claim_next_job(kNow);
        ASSERT_TRUE(claimed && *claimed);
        const vx::store::UploadJob job = **claimed;
        if (c.on_disk < 0) std::filesystem::remove(job.local_path);
        auto outcome = run(job);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text(), "io error: the recording's file \"" + job.local_path + "\"" + c.error);
        EXPECT_TRUE(outcome.error().retry_cannot_help());
        EXPECT_TRUE(stored_numbers(job.id).empty());
        EXPECT_FALSE(testing::read_job(db, job.id).upload_id);
        EXPECT_TRUE(fake.part_puts().empty());
        EXPECT_TRUE(fake.backend_requests("/v1/uploads").empty());
        ASSERT_TRUE(store.mark_job_failed(job.id, outcome.error().text(), kNow));
    }
}

// The file shrinking while its parts are read still fails at the missing bytes.
TEST_F(MultipartTest, FileCutWhileItIsSentFailsAtTheMissingBytes) {
    auto job = make_job(kFiveParts);
    fake.part_fault = [&](std::uint32_t part, int) -> std::optional<Reply> {
        if (part == 2) std::filesystem::resize_file(job.local_path, 2 * kPart + 10);
        return std::nullopt;
    };
    auto outcome = run(job);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "io error: early eof");
    EXPECT_FALSE(outcome.error().retry_cannot_help());
    EXPECT_EQ(stored_numbers(job.id), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(MultipartTest, PartSizeBelowTheObjectStoreMinimumIsRefusedUpFront) {
    auto job = make_job(kFiveParts, kPart - 1);
    auto outcome = run(job);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), UploadError::Kind::Other);
    EXPECT_EQ(outcome.error().text(), "part_size 5242879 is below S3's minimum 5242880");
    EXPECT_TRUE(fake.server().requests().empty());
    EXPECT_FALSE(testing::read_job(db, job.id).upload_id);
}

TEST_F(MultipartTest, EmptyJobTakesOneSignedPut) {
    vx::store::NewUploadJob empty{"sess", "html.jsonl", "sessions/u/sess/html.jsonl", "/nonexistent", 0, kPart};
    ASSERT_TRUE(store.enqueue_upload_job(empty, kNow));
    auto job = store.claim_next_job(kNow).value().value();
    auto outcome = run(job);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, UploadOutcome::Completed);
    EXPECT_EQ(bodies("/v1/uploads/put"), (std::vector<vx::json>{{{"key", "sessions/u/sess/html.jsonl"}}}));
    ASSERT_EQ(fake.part_puts().size(), 1u);
    EXPECT_EQ(fake.part_puts()[0].body, "");
    EXPECT_EQ(*fake.part_puts()[0].header("Content-Length"), "0");
    EXPECT_EQ(fake.object("sessions/u/sess/html.jsonl"), "");
    EXPECT_EQ(testing::read_job(db, job.id).status, "done");

    fake.part_fault = [](std::uint32_t, int) -> std::optional<Reply> { return Reply::json(403, ""); };
    auto refused = run(job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), UploadError::Kind::PresignExpired);
    EXPECT_EQ(fake.backend_requests("/v1/uploads/put").size(), 2u) << "no re-signing on this path";
}

// A create answer the client refuses still names an upload the backend may have created: it is
// aborted, since no later attempt will know of it. An answer that names none aborts nothing.
TEST_F(MultipartTest, RefusedCreateAnswerAbortsTheUploadItNames) {
    struct Case {
        const char* what;
        std::string answer;
        std::string error;  // start of the error text
        std::optional<std::string> aborted;
    };
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const Case cases[] = {
        {"too few URLs", R"({"upload_id":"u-short","part_urls":["a","b","c","d"]})",
         "backend error: backend returned 4 presigned URLs for 5 parts", "u-short"},
        {"URLs of the wrong type", R"({"upload_id":"u-type","part_urls":"a"})",
         "http error: error decoding response body: invalid type for `part_urls`", "u-type"},
        {"nested far too deep", R"({"upload_id":"u-deep","x":)" + deep + "}",
         "http error: error decoding response body: nested deeper than 256 levels", std::nullopt},
        {"no upload id", R"({"part_urls":[]})", "http error: error decoding response body: missing field",
         std::nullopt},
        {"not JSON", "<html>maintenance</html>", "http error: error decoding response body", std::nullopt},
    };
    auto job = make_job(kFiveParts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.server().clear_requests();
        fake.backend_fault = [&](const std::string& path, const vx::json&) -> std::optional<Reply> {
            if (path == "/v1/uploads") return Reply::json(200, c.answer);
            if (path == "/v1/uploads/abort") return Reply::json(204, "");
            return std::nullopt;
        };
        auto outcome = run(again(job));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text().rfind(c.error, 0), 0u) << outcome.error().text();
        auto aborts = bodies("/v1/uploads/abort");
        ASSERT_EQ(aborts.size(), c.aborted ? 1u : 0u);
        if (c.aborted) {
            EXPECT_EQ(aborts[0]["upload_id"], *c.aborted);
        }
        EXPECT_FALSE(testing::read_job(db, job.id).upload_id);
        EXPECT_TRUE(fake.part_puts().empty());
    }
}

}  // namespace
}  // namespace vx::upload
