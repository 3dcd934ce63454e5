// The upload pipeline against real peers: a Ceph RGW gateway (which checks presigned signatures,
// part ETags at completion and aborts as S3 does) behind the backend stub. Started by
// scripts/test.d/60-upload-peers.sh, which exports VX_TEST_BACKEND_URL and VX_TEST_BACKEND_TOKEN.
#include "common/child_process.h"
#include "common/env.h"
#include "common/time.h"
#include "upload/multipart.h"
#include "upload/plan.h"
#include "upload/testing/test_support.h"
#include "upload/worker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace vx::upload {
namespace {

using testing::LogCapture;

constexpr std::int64_t kMiB8 = 8388608;

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto url = vx::env_var("VX_TEST_BACKEND_URL");
        if (!url) GTEST_SKIP() << "VX_TEST_BACKEND_URL not set: the RGW and backend peers are not running";
        m_url = *url;
        m_token = vx::env_var("VX_TEST_BACKEND_TOKEN").value_or("");
        control("/_test/reset");
        static std::atomic<int> counter{0};
        user = fmt::format("peer-user-{}-{}", vx::unix_now_ms(), ++counter);
    }

    vx::json control(const std::string& path, const vx::json& body = vx::json::object(), long* status = nullptr) {
        http::HttpRequest request;
        request.url = m_url + path;
        std::string text = body.dump();
        request.body = text;
        auto answer = client->send(request);
        EXPECT_TRUE(answer) << path;
        if (!answer) return {};
        if (status != nullptr) *status = answer->status;
        return vx::parse_json(answer->body).value_or(vx::json());
    }

    std::vector<vx::json> api_requests(const std::string& path) {
        std::vector<vx::json> out;
        for (auto& r : control("/_test/requests"))
            if (r["path"] == path) out.push_back(r);
        return out;
    }

    std::string object_sha(const std::string& key) { return control("/_test/object?key=" + key).value("sha256", ""); }

    TokenProvider tokens() {
        return [token = m_token] { return std::optional<std::string>(token); };
    }

    std::int64_t enqueue(const std::string& session, const std::string& file, const std::string& bytes) {
        testing::write_file(dir.path() / "sessions" / session / file, bytes);
        auto job = plan_upload_file(dir.path() / "sessions" / session, session, user, file);
        EXPECT_TRUE(job);
        return store.enqueue_upload_job(*job, vx::unix_now_ms()).value();
    }

    // One pass of the worker on the test's thread, its clock at `now`.
    Result<StepOutcome, UploadError> step() {
        auto config = default_worker_config();
        config.now_ms = [clock = now] { return *clock; };
        HttpBackend backend(client, m_url, tokens());
        return process_next_job(store, backend, *client, config, m_receiver);
    }

    std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(vx::unix_now_ms());
    vx::ShutdownSender m_sender;
    vx::ShutdownReceiver m_receiver = m_sender.subscribe();
    std::string m_url;
    std::string m_token;
    std::string user;
    testing::ScratchDir dir;
    std::filesystem::path db = dir.path() / "vistrel.db";
    vx::store::Store store = testing::open_store(db);
    std::shared_ptr<http::HttpClient> client = http::HttpClient::create().value();
};

TEST_F(PeerTest, WorkerUploadsASessionByteForByteAndCleansUp) {
    const std::string session = "5d0c6f4e-8f3b-4b8e-9a43-6c1d2e7f9a10";
    vx::store::SessionRow row;
    row.id = session;
    row.os = vx::store::Os::Linux;
    row.state = "Submitted";
    ASSERT_TRUE(store.upsert_session(row));

    const std::map<std::string, std::string> contents = {
        {"video.mp4", testing::pattern_bytes(2 * kMiB8 + 12345, 7)},
        {"events.jsonl", testing::pattern_bytes(1000, 8)},
        {"metadata.json", "{\"id\":\"" + session + "\"}"},
        {"a11y.jsonl", "{}\n"},
        {"html.jsonl", ""},
        {"video_sync.jsonl", testing::pattern_bytes(50, 9)},
    };
    auto folder = dir.path() / "sessions" / session;
    for (auto& [name, bytes] : contents) testing::write_file(folder / name, bytes);
    std::vector<std::string> queued;
    for (std::string_view name : kSessionUploadFiles) {
        auto job = plan_upload_file(folder, session, user, name);
        if (!job) continue;
        ASSERT_TRUE(store.enqueue_upload_job(*job, vx::unix_now_ms()));
        queued.emplace_back(name);
    }
    EXPECT_EQ(queued, (std::vector<std::string>{"video.mp4", "events.jsonl", "metadata.json", "a11y.jsonl",
                                                "video_sync.jsonl"}));

    vx::ShutdownSender sender;
    auto config = default_worker_config();
    config.poll_interval = std::chrono::milliseconds(20);
    vx::Thread worker = spawn_upload_worker(db, m_url, tokens(), sender.subscribe(), config).value();
    bool uploaded = wait_until([&] {
        auto sessions = testing::open_store(db).list_sessions().value();
        return !sessions.empty() && sessions[0].uploaded;
    });
    sender.send(true);
    EXPECT_TRUE(worker.join());
    ASSERT_TRUE(uploaded);

    for (const std::string& name : queued) {
        SCOPED_TRACE(name);
        EXPECT_EQ(object_sha("sessions/" + user + "/" + session + "/" + name), sha256_hex(contents.at(name)));
    }
    std::vector<std::string> left;
    for (auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"html.jsonl", "metadata.json"}));
    for (auto& r : control("/_test/requests")) EXPECT_EQ(r["authorization"], "Bearer " + m_token);
}

// The probe runs until its standard input closes (an orderly stop) or it is killed.
vx::ChildProcess start_probe(const std::filesystem::path& db, const std::string& url, const std::string& token) {
    vx::ChildOptions options;
    options.program = VX_WORKER_PROBE;
    options.args = {db.string(), url, token};
    options.stdin_mode = vx::Stdio::Pipe;
    auto child = vx::ChildProcess::spawn(options);
    EXPECT_TRUE(child) << child.error().message;
    return std::move(child).value();
}

TEST_F(PeerTest, WorkerKilledMidUploadResumesWithOnlyTheMissingParts) {
    const std::string bytes = testing::pattern_bytes(5 * kMiB8 + 1000, 11);
    auto id = enqueue("s-crash", "video.mp4", bytes);
    const std::string key = "sessions/" + user + "/s-crash/video.mp4";
    // Part URLs go through a gate that lets three parts and half of the fourth through, then stalls.
    control("/_test/config", {{"via_gate", true}, {"gate_budget", 3 * kMiB8 + kMiB8 / 2}});

    vx::ChildProcess first = start_probe(db, m_url, m_token);
    ASSERT_TRUE(wait_until([&] { return testing::read_job(db, id).parts == 3; }));
    ASSERT_TRUE(first.kill());
    auto killed_status = first.wait();
    ASSERT_TRUE(killed_status);
    EXPECT_NE(*killed_status, 0) << "the first worker was killed, not stopped";
    auto killed = testing::read_job(db, id);
    EXPECT_EQ(killed.status, "uploading");
    EXPECT_EQ(killed.parts, 3);
    ASSERT_TRUE(killed.upload_id);

    control("/_test/reset");
    vx::ChildProcess second = start_probe(db, m_url, m_token);
    bool done = wait_until([&] { return testing::read_job(db, id).status == "done"; });
    second.take_stdin().close();
    auto status = second.wait();
    ASSERT_TRUE(done);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);

    EXPECT_TRUE(api_requests("/v1/uploads").empty()) << "the stored upload was resumed, not recreated";
    auto signs = api_requests("/v1/uploads/parts");
    ASSERT_EQ(signs.size(), 1u);
    auto sign_body = vx::json::parse(signs[0]["body"].get<std::string>());
    EXPECT_EQ(sign_body["upload_id"], *killed.upload_id);
    EXPECT_EQ(sign_body["part_numbers"], vx::json({4, 5, 6}));
    auto completes = api_requests("/v1/uploads/complete");
    ASSERT_EQ(completes.size(), 1u);
    EXPECT_EQ(vx::json::parse(completes[0]["body"].get<std::string>())["parts"].size(), 6u);
    EXPECT_EQ(testing::read_job(db, id).attempts, 0);
    EXPECT_EQ(object_sha(key), sha256_hex(bytes));
}

TEST_F(PeerTest, SignatureRejectedByTheGatewayIsResignedAndRetried) {
    const std::string bytes = testing::pattern_bytes(2 * kMiB8 + 5, 12);
    auto id = enqueue("s-resign", "video.mp4", bytes);
    control("/_test/config", {{"stale_create_parts", {2}}});
    LogCapture log;
    HttpBackend backend(client, m_url, tokens());
    auto job = store.claim_next_job(vx::unix_now_ms()).value().value();
    ASSERT_EQ(job.id, id);
    auto outcome = upload_job(store, backend, *client, job, vx::unix_now_ms(), nullptr);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_TRUE(log.contains("resign=1 parts=[2, 3]")) << log.text();
    auto signs = api_requests("/v1/uploads/parts");
    ASSERT_EQ(signs.size(), 1u);
    EXPECT_EQ(vx::json::parse(signs[0]["body"].get<std::string>())["part_numbers"], vx::json({2, 3}));
    EXPECT_EQ(object_sha("sessions/" + user + "/s-resign/video.mp4"), sha256_hex(bytes));
}

TEST_F(PeerTest, TenthFailureAbortsAtTheGatewayAndARetrySucceeds) {
    const std::string bytes = testing::pattern_bytes(kMiB8 + 77, 13);
    auto id = enqueue("s-giveup", "video.mp4", bytes);
    const std::string key = "sessions/" + user + "/s-giveup/video.mp4";
    control("/_test/config", {{"stale_always", true}});

    std::optional<std::string> upload_id;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(step().value(), StepOutcome::JobHandled);
        auto row = testing::read_job(db, id);
        EXPECT_EQ(row.last_error, "S3 rejected a presigned PUT with HTTP 403 (stale/expired signature)");
        if (attempt == 1) upload_id = row.upload_id;
        *now = row.next_attempt_ms;
    }
    auto failed = testing::read_job(db, id);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.attempts, 10);
    EXPECT_FALSE(failed.upload_id);
    ASSERT_TRUE(upload_id);
    EXPECT_EQ(api_requests("/v1/uploads/abort").size(), 1u);
    long status = 0;
    control("/_test/parts?key=" + key + "&upload_id=" + *upload_id, vx::json::object(), &status);
    EXPECT_EQ(status, 404) << "the gateway no longer knows the aborted upload";

    control("/_test/reset");
    EXPECT_EQ(store.retry_failed_jobs("s-giveup").value(), 1u);
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, id).status, "done");
    EXPECT_EQ(api_requests("/v1/uploads").size(), 1u) << "a fresh upload";
    EXPECT_EQ(object_sha(key), sha256_hex(bytes));
}

// The gateway assembled the object, but the answer to the completion never came back: the next
// attempt's completion is recognised by the backend (the object carries the ETag the parts give)
// and the job ends done with the object intact.
TEST_F(PeerTest, CompletionWhoseAnswerWasLostEndsDoneOnTheNextAttempt) {
    const std::string bytes = testing::pattern_bytes(2 * kMiB8 + 99, 14);
    auto id = enqueue("s-lost-answer", "video.mp4", bytes);
    const std::string key = "sessions/" + user + "/s-lost-answer/video.mp4";
    control("/_test/config", {{"complete_answer", "drop"}});

    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto deferred = testing::read_job(db, id);
    EXPECT_EQ(deferred.status, "pending");
    EXPECT_EQ(deferred.attempts, 1);
    EXPECT_EQ(object_sha(key), sha256_hex(bytes)) << "the first completion took effect";
    const auto lost = api_requests("/v1/uploads/complete").size();
    EXPECT_GE(lost, 1u);

    control("/_test/config", vx::json::object());
    *now = deferred.next_attempt_ms;
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto done = testing::read_job(db, id);
    EXPECT_EQ(done.status, "done");
    EXPECT_FALSE(done.last_error);
    EXPECT_EQ(api_requests("/v1/uploads/complete").size(), lost + 1);
    EXPECT_TRUE(api_requests("/v1/uploads/parts").empty()) << "every part was stored; nothing was sent again";
    EXPECT_TRUE(api_requests("/v1/uploads/abort").empty());
    EXPECT_EQ(object_sha(key), sha256_hex(bytes));
}

// The tenth attempt creates the upload itself, then fails: that upload is aborted at the gateway.
TEST_F(PeerTest, TenthFailureAfterALateCreateAbortsThatUploadAtTheGateway) {
    const std::string bytes = testing::pattern_bytes(kMiB8 + 5, 15);
    auto id = enqueue("s-late", "video.mp4", bytes);
    // Nine failed attempts, each one claimed and then deferred as the worker does.
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(store.claim_next_job(vx::unix_now_ms()).value());
        ASSERT_TRUE(store.reschedule_job(id, "earlier", 0, vx::unix_now_ms()).value());
    }
    ASSERT_EQ(testing::read_job(db, id).attempts, 9);
    control("/_test/config", {{"stale_always", true}});
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto creates = api_requests("/v1/uploads");
    ASSERT_EQ(creates.size(), 1u);
    auto aborts = api_requests("/v1/uploads/abort");
    ASSERT_EQ(aborts.size(), 1u);
    const std::string upload_id = vx::json::parse(aborts[0]["body"].get<std::string>()).at("upload_id");
    long status = 0;
    control("/_test/parts?key=sessions/" + user + "/s-late/video.mp4&upload_id=" + upload_id, vx::json::object(),
            &status);
    EXPECT_EQ(status, 404) << "the gateway no longer knows the upload the last attempt created";
    auto row = testing::read_job(db, id);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.attempts, 10);
    EXPECT_FALSE(row.upload_id);
}

// A session discarded while its file is on its way: the part in flight is the last one sent, the
// upload is aborted at the gateway, no object appears and no job is left.
TEST_F(PeerTest, DiscardMidUploadStopsTheWorkerAndAbortsAtTheGateway) {
    const std::string bytes = testing::pattern_bytes(4 * kMiB8 + 3, 16);
    auto id = enqueue("s-discard", "video.mp4", bytes);
    const std::string key = "sessions/" + user + "/s-discard/video.mp4";
    control("/_test/config", {{"via_gate", true}, {"gate_budget", kMiB8 + kMiB8 / 2}});
    auto config = default_worker_config();
    config.poll_interval = std::chrono::milliseconds(20);
    config.http.stall_time = std::chrono::seconds(2);
    vx::ShutdownSender sender;
    vx::Thread worker = spawn_upload_worker(db, m_url, tokens(), sender.subscribe(), config).value();
    ASSERT_TRUE(wait_until([&] { return testing::read_job(db, id).parts == 1; }));
    auto cancelled = testing::open_store(db).cancel_session_jobs("s-discard");
    ASSERT_TRUE(cancelled) << cancelled.error().text() << " (code " << cancelled.error().sqlite_code() << ")";
    ASSERT_EQ(*cancelled, 1u);
    bool aborted = wait_until([&] { return api_requests("/v1/uploads/abort").size() == 1; });
    sender.send(true);
    EXPECT_TRUE(worker.join());
    ASSERT_TRUE(aborted);
    const std::string upload_id =
        vx::json::parse(api_requests("/v1/uploads/abort")[0]["body"].get<std::string>()).at("upload_id");
    long status = 0;
    control("/_test/parts?key=" + key + "&upload_id=" + upload_id, vx::json::object(), &status);
    EXPECT_EQ(status, 404);
    control("/_test/object?key=" + key, vx::json::object(), &status);
    EXPECT_EQ(status, 404) << "no object of the discarded session";
    EXPECT_TRUE(api_requests("/v1/uploads/complete").empty());
    EXPECT_TRUE(api_requests("/v1/uploads/parts").empty()) << "no retry signed anything";
    EXPECT_EQ(testing::read_job(db, id).status, "");
}

}  // namespace
}  // namespace vx::upload
