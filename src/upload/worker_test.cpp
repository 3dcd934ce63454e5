#include "upload/worker.h"

#include "upload/plan.h"
#include "upload/testing/fake_upload_service.h"
#include "upload/testing/test_support.h"
#include "common/testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace vx::upload {
namespace {

using testing::FakeUploadService;
using testing::kPart;
using testing::LogCapture;
using testing::Reply;
using vx::testing::eventually;

constexpr const char* kSession = "0b6f3c1e-0d7a-4c55-9a61-2f1f3b7d9e01";

std::string key_of_user(const std::string& user, const std::string& session, const std::string& file) {
    return "sessions/" + user + "/" + session + "/" + file;
}

// Stops and joins a worker on every way out of a test, so it never outlives the fixture it logs
// into.
struct StopWorkerOnExit {
    vx::ShutdownSender& sender;
    vx::Thread& worker;
    ~StopWorkerOnExit() {
        sender.send(true);
        if (worker.joinable()) (void)worker.join();  // only after a failed assertion, which says why
    }
};

class WorkerTest : public ::testing::Test {
protected:
    testing::ScratchDir dir;
    std::filesystem::path db = dir.path() / "vistrel.db";
    vx::store::Store store = testing::open_store(db);
    FakeUploadService fake;
    std::shared_ptr<http::HttpClient> client = http::HttpClient::create().value();
    HttpBackend backend{client, fake.origin(), [] { return std::optional<std::string>("tok"); }};
    vx::ShutdownSender sender;
    vx::ShutdownReceiver receiver = sender.subscribe();
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
    UploadWorkerConfig config = [this] {
        UploadWorkerConfig c = default_worker_config();
        c.now_ms = [clock = now] { return clock->load(); };
        c.poll_interval = std::chrono::milliseconds(5);
        return c;
    }();
    std::filesystem::path session_dir = dir.path() / "sessions" / kSession;
    std::map<std::string, std::string> files;

    void add_session_row() {
        vx::store::SessionRow row;
        row.id = kSession;
        row.task_instruction = "t";
        row.os = vx::store::Os::Linux;
        row.state = "Submitted";
        ASSERT_TRUE(store.upsert_session(row));
    }

    // Writes the named files into the session folder and queues them as the submit flow would.
    std::vector<std::int64_t> submit(const std::vector<std::pair<std::string, std::size_t>>& named) {
        add_session_row();
        std::vector<std::int64_t> ids;
        std::uint32_t seed = 1;
        for (auto& [name, size] : named) {
            files[name] = testing::pattern_bytes(size, seed++);
            testing::write_file(session_dir / name, files[name]);
            auto job = plan_upload_file(session_dir, kSession, "user-1", name);
            EXPECT_TRUE(job);
            job->part_size = kPart;  // keep the test files small but multi-part
            ids.push_back(store.enqueue_upload_job(*job, now->load()).value());
        }
        return ids;
    }

    bool session_uploaded() {
        auto sessions = store.list_sessions().value();
        return !sessions.empty() && sessions[0].uploaded;
    }

    Result<StepOutcome, UploadError> step() { return process_next_job(store, backend, *client, config, receiver); }
};

TEST_F(WorkerTest, FailuresBackOffThenTheTenthGivesUpAbortsAndARetryStartsAfresh) {
    auto id = submit({{"video.mp4", kPart + 100}})[0];
    LogCapture log;
    fake.part_fault = [](std::uint32_t part, int) -> std::optional<Reply> {
        if (part == 2) return Reply::json(500, "");
        return std::nullopt;
    };
    const std::string error = "http error: HTTP status server error (500 Internal Server Error)";
    const std::int64_t delays[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000};
    for (std::int64_t a = 1; a <= 9; ++a) {
        SCOPED_TRACE(a);
        ASSERT_EQ(step().value(), StepOutcome::JobHandled);
        auto row = testing::read_job(db, id);
        EXPECT_EQ(row.status, "pending");
        EXPECT_EQ(row.attempts, a);
        EXPECT_EQ(row.last_error, error);
        EXPECT_EQ(row.next_attempt_ms, now->load() + delays[a - 1]);
        EXPECT_TRUE(
            log.contains(fmt::format("WARN vx_upload::worker: upload deferred job={} attempts={} retry_in_ms={} "
                                     "error={}",
                                     id, a, delays[a - 1], error)))
            << log.text();
        now->store(row.next_attempt_ms - 1);
        EXPECT_EQ(step().value(), StepOutcome::NoDueJob) << "not due a millisecond early";
        now->store(row.next_attempt_ms);
    }
    auto before = testing::read_job(db, id);
    EXPECT_EQ(before.parts, 1) << "part 1 was accepted and kept across the attempts";
    std::string upload_id = before.upload_id.value();
    EXPECT_EQ(fake.backend_requests("/v1/uploads").size(), 1u) << "every retry resumed the same upload";

    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_TRUE(log.contains(
        fmt::format("ERROR vx_upload::worker: upload failed permanently job={} attempts=10 error={}", id, error)));
    auto aborts = fake.backend_requests("/v1/uploads/abort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].body, abort_upload_body("sessions/user-1/" + std::string(kSession) + "/video.mp4", upload_id));
    EXPECT_EQ(*aborts[0].header("Authorization"), "Bearer tok");
    EXPECT_TRUE(fake.upload(upload_id)->aborted);
    auto failed = testing::read_job(db, id);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.attempts, 10);
    EXPECT_EQ(failed.last_error, error);
    EXPECT_FALSE(failed.upload_id) << "the aborted upload is forgotten";
    EXPECT_EQ(failed.parts, 0);
    EXPECT_EQ(step().value(), StepOutcome::NoDueJob) << "a failed job waits for the user";

    fake.part_fault = nullptr;
    EXPECT_EQ(store.retry_failed_jobs(kSession).value(), 1u);
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, id).status, "done");
    EXPECT_EQ(fake.backend_requests("/v1/uploads").size(), 2u) << "the retry created a new upload";
    EXPECT_EQ(fake.object("sessions/user-1/" + std::string(kSession) + "/video.mp4"), files["video.mp4"]);
    EXPECT_TRUE(session_uploaded());
}

// A queued file that is gone fails its job at once, naming the file: no attempt can bring it
// back, so none of the ten is spent waiting on it. A user's Retry tries once more.
TEST_F(WorkerTest, AQueuedFileThatIsGoneFailsAtOnceNamingIt) {
    auto ids = submit({{"video.mp4", kPart + 100}, {"events.jsonl", 300}});
    std::filesystem::remove(session_dir / "video.mp4");
    LogCapture log;
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto failed = testing::read_job(db, ids[0]);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.attempts, 1);
    const std::string error = "io error: the recording's file \"" + (session_dir / "video.mp4").string() +
                              "\" is gone: No such file or directory";
    EXPECT_EQ(failed.last_error, error);
    EXPECT_TRUE(log.contains(
        fmt::format("ERROR vx_upload::worker: upload failed permanently job={} attempts=1 error={}", ids[0], error)))
        << log.text();
    EXPECT_TRUE(fake.backend_requests("/v1/uploads").empty()) << "nothing was created for it";
    // The session's other file goes up as usual; the session is not marked uploaded.
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, ids[1]).status, "done");
    EXPECT_FALSE(session_uploaded());

    EXPECT_EQ(store.retry_failed_jobs(kSession).value(), 1u);
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, ids[0]).status, "failed");
    EXPECT_EQ(testing::read_job(db, ids[0]).attempts, 1);
}

TEST_F(WorkerTest, GivingUpAbortsOnlyAnUploadThatExistsAndKeepsItWhenTheAbortFails) {
    config.policy.max_attempts = 1;
    auto ids = submit({{"video.mp4", 100}, {"events.jsonl", 100}});
    LogCapture log;

    // No upload was ever created: nothing to abort.
    fake.backend_fault = [](const std::string& path, const vx::json&) -> std::optional<Reply> {
        if (path == "/v1/uploads") return Reply::json(500, "create broke");
        if (path == "/v1/uploads/abort") return Reply::json(500, "abort broke");
        return std::nullopt;
    };
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, ids[0]).status, "failed");
    EXPECT_TRUE(fake.backend_requests("/v1/uploads/abort").empty());

    // An upload exists but the abort is refused: logged, the job still fails with its own error,
    // and the upload id stays since that upload may still be alive.
    fake.backend_fault = [](const std::string& path, const vx::json&) -> std::optional<Reply> {
        if (path == "/v1/uploads/abort") return Reply::json(500, "abort broke");
        return std::nullopt;
    };
    fake.part_fault = [](std::uint32_t, int) -> std::optional<Reply> { return Reply::json(404, ""); };
    // The upload is created by the first attempt and given up by the second.
    config.policy.max_attempts = 2;
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, ids[1]).status, "pending");
    now->store(testing::read_job(db, ids[1]).next_attempt_ms);
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto row = testing::read_job(db, ids[1]);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.last_error, "http error: HTTP status client error (404 Not Found)");
    EXPECT_TRUE(row.upload_id);
    EXPECT_EQ(fake.backend_requests("/v1/uploads/abort").size(), 1u);
    EXPECT_TRUE(
        log.contains(fmt::format("WARN vx_upload::worker: aborting failed upload errored job={} error=backend "
                                 "error: HTTP 500 Internal Server Error: abort broke",
                                 ids[1])))
        << log.text();
}

TEST_F(WorkerTest, LastJobOfASessionMarksItUploadedAndDeletesAllButMetadata) {
    submit({{"video.mp4", kPart + 7}, {"events.jsonl", 10}, {"metadata.json", 20}});
    LogCapture log;
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_FALSE(session_uploaded());
    EXPECT_TRUE(std::filesystem::exists(session_dir / "video.mp4")) << "nothing is deleted before the last job";
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(step().value(), StepOutcome::NoDueJob);

    EXPECT_TRUE(session_uploaded());
    EXPECT_FALSE(std::filesystem::exists(session_dir / "video.mp4"));
    EXPECT_FALSE(std::filesystem::exists(session_dir / "events.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(session_dir / "metadata.json"));
    for (auto& [name, bytes] : files) {
        EXPECT_EQ(fake.object("sessions/user-1/" + std::string(kSession) + "/" + name), bytes) << name;
        EXPECT_TRUE(log.contains("INFO vx_upload::worker: upload complete job=")) << name;
    }
    EXPECT_EQ(log.count("DEBUG vx_upload::worker: reclaimed uploaded artifact session="), 2);
    EXPECT_TRUE(log.contains("reclaimed uploaded artifact session=" + std::string(kSession) +
                             " path=" + (session_dir / "video.mp4").string()));
}

// Jobs of a session whose row does not read "Submitted" (a submit that an earlier version of the
// program left half done): every queued job done is not the whole session, so it is not marked and
// nothing is deleted.
TEST_F(WorkerTest, ASessionNotSubmittedIsNeverMarkedUploaded) {
    submit({{"video.mp4", 10}, {"events.jsonl", 10}});
    vx::store::SessionRow row;
    row.id = kSession;
    row.task_instruction = "t";
    row.os = vx::store::Os::Linux;
    row.state = "Stopped";
    ASSERT_TRUE(store.upsert_session(row));
    LogCapture log;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(step().value(), StepOutcome::NoDueJob);
    EXPECT_EQ(log.count("upload complete"), 2);
    EXPECT_FALSE(session_uploaded());
    for (auto& [name, bytes] : files) EXPECT_TRUE(std::filesystem::exists(session_dir / name)) << name;
}

// An outcome that finds its job no longer claimed (another writer moved it meanwhile) changes
// nothing and is told, whichever way the attempt ended.
TEST_F(WorkerTest, AnOutcomeForAJobNoLongerClaimedIsLoggedAndDropped) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed attempt" : "completed upload");
        auto id = submit({{fails ? "events.jsonl" : "video.mp4", 10}})[0];
        fake.part_fault = [&, fails](std::uint32_t, int) -> std::optional<Reply> {
            // Meanwhile the job is taken back and finished elsewhere.
            sqlite3* raw = nullptr;
            sqlite3_open(db.string().c_str(), &raw);
            sqlite3_exec(raw, ("UPDATE upload_jobs SET status = 'done' WHERE id = " + std::to_string(id)).c_str(),
                         nullptr, nullptr, nullptr);
            sqlite3_close(raw);
            if (fails) return Reply::json(500, "");
            return std::nullopt;
        };
        LogCapture log;
        ASSERT_EQ(step().value(), StepOutcome::JobHandled);
        EXPECT_EQ(testing::read_job(db, id).status, "done");
        EXPECT_EQ(testing::read_job(db, id).attempts, 0);
        EXPECT_TRUE(log.contains("WARN vx_upload::worker: job no longer claimed; its outcome is not recorded job=" +
                                 std::to_string(id)))
            << log.text();
        fake.part_fault = nullptr;
    }
}

TEST_F(WorkerTest, SessionWithAFailedJobKeepsEveryFile) {
    config.policy.max_attempts = 1;
    submit({{"video.mp4", 10}, {"events.jsonl", 10}, {"metadata.json", 10}});
    fake.part_fault = [n = 0](std::uint32_t, int) mutable -> std::optional<Reply> {
        if (++n == 2) return Reply::json(500, "");
        return std::nullopt;
    };
    for (int i = 0; i < 3; ++i) ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_FALSE(session_uploaded());
    for (auto& [name, bytes] : files) EXPECT_TRUE(std::filesystem::exists(session_dir / name)) << name;
}

TEST_F(WorkerTest, ReclaimTouchesOnlyFilesDirectlyInTheSessionFolder) {
    add_session_row();
    auto outside = dir.path() / "elsewhere" / "video.mp4";
    testing::write_file(outside, "x");
    auto inside = testing::write_file(session_dir / "audio.flac", "x");
    struct Entry {
        std::string file;
        std::filesystem::path path;
    };
    const Entry entries[] = {
        {"video.mp4", outside},
        {"events.jsonl", session_dir / "events.jsonl"},  // already gone
        {"audio.flac", inside},
        {"a11y.jsonl", session_dir / ".." / kSession / "x" / ".." / "a11y.jsonl"},
    };
    for (const Entry& e : entries) {
        auto id = store.enqueue_upload_job({kSession, e.file, "k/" + e.file, e.path.string(), 1, kPart}, 1).value();
        ASSERT_EQ(store.claim_next_job(2).value()->id, id);
        ASSERT_TRUE(store.mark_job_done(id, 2).value());
    }
    LogCapture log;
    reclaim_uploaded_artifacts(store, kSession);
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(inside));
    EXPECT_TRUE(log.contains("WARN vx_upload::worker: refusing to reclaim a path outside the session dir session=" +
                             std::string(kSession) + " path=" + outside.string()));
    EXPECT_EQ(log.count("refusing to reclaim"), 2) << log.text();
    EXPECT_EQ(log.text().find("events.jsonl"), std::string::npos) << "a file already gone is not mentioned";
}

TEST_F(WorkerTest, StoppedBeforeTheFirstPassSweepsButClaimsNothing) {
    submit({{"video.mp4", 10}});
    auto other = testing::open_store(db);
    ASSERT_TRUE(other.claim_next_job(now->load()).value());  // left "uploading" by an earlier run
    LogCapture log;
    sender.send(true);
    run_upload_worker(std::move(store), std::move(backend), client, config, receiver);
    EXPECT_TRUE(log.contains("INFO vx_upload::worker: upload worker stopped"));
    EXPECT_EQ(testing::read_job(db, 1).status, "pending");
    EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(WorkerTest, LoopWorksOffTheQueueSweepsStuckJobsWhenIdleAndStopsFromItsWait) {
    config.sweep_interval = std::chrono::milliseconds(0);
    auto ids = submit({{"video.mp4", kPart + 1}, {"events.jsonl", 5}});
    LogCapture log;
    vx::Thread worker = spawn_upload_worker(
                            db, fake.origin() + "/", [] { return std::optional<std::string>("tok"); }, receiver, config)
                            .value();
    const StopWorkerOnExit stop_on_exit{sender, worker};
    ASSERT_TRUE(eventually([&] { return session_uploaded(); }));

    // A job another connection left "uploading" goes back to pending at an idle sweep and is then
    // uploaded. It is written as "uploading" in one statement, so the worker cannot claim it first.
    std::string bytes = testing::pattern_bytes(33);
    auto late = testing::write_file(dir.path() / "sessions" / "s2" / "audio.flac", bytes);
    std::optional<std::int64_t> late_id;
    {
        sqlite3* raw = nullptr;
        sqlite3_open(db.string().c_str(), &raw);
        sqlite3_busy_timeout(raw, 5000);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw,
                           "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, "
                           "status, attempts, next_attempt_ms, created_at_ms, updated_at_ms) VALUES ('s2', "
                           "'audio.flac', 'k/audio.flac', ?1, 33, 5242880, 'uploading', 0, 0, 0, 0)",
                           -1, &st, nullptr);
        std::string path = late.string();
        sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        late_id = sqlite3_last_insert_rowid(raw);
        sqlite3_close(raw);
    }
    ASSERT_TRUE(eventually([&] { return testing::read_job(db, *late_id).status == "done"; }));
    EXPECT_TRUE(log.contains("WARN vx_upload::worker: requeued stuck uploads count=1")) << log.text();
    EXPECT_EQ(fake.object("k/audio.flac"), bytes);

    sender.send(true);
    EXPECT_TRUE(worker.join());
    EXPECT_TRUE(log.contains("INFO vx_upload::worker: upload worker stopped"));
    for (auto id : ids) EXPECT_EQ(testing::read_job(db, id).status, "done");
}

TEST_F(WorkerTest, ShutdownDuringAnUploadLeavesTheJobToTheNextStart) {
    auto ids = submit({{"video.mp4", 3 * kPart}});
    fake.on_part = [&](std::uint32_t part) {
        if (part == 2) sender.send(true);
    };
    LogCapture log;
    run_upload_worker(testing::open_store(db), HttpBackend(client, fake.origin(), nullptr), client, config, receiver);
    auto row = testing::read_job(db, ids[0]);
    EXPECT_EQ(row.status, "uploading");
    EXPECT_EQ(row.parts, 2);
    EXPECT_EQ(row.attempts, 0);

    // The next start: swept back to pending, resumed after the stored parts, attempts unchanged.
    fake.on_part = nullptr;
    fake.server().clear_requests();
    vx::ShutdownSender next_sender;
    vx::ShutdownReceiver next = next_sender.subscribe();
    auto next_store = testing::open_store(db);
    std::thread stopper([&] {
        eventually([&] { return testing::read_job(db, ids[0]).status == "done"; });
        next_sender.send(true);
    });
    run_upload_worker(std::move(next_store), HttpBackend(client, fake.origin(), nullptr), client, config, next);
    stopper.join();
    row = testing::read_job(db, ids[0]);
    EXPECT_EQ(row.status, "done");
    EXPECT_EQ(row.attempts, 0);
    EXPECT_EQ(fake.put_part_numbers(), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(fake.object("sessions/user-1/" + std::string(kSession) + "/video.mp4"), files["video.mp4"]);
}

// While the program knows it holds no usable token, the uploads wait: nothing is claimed, and an
// attempt that ran into the end of the sign-in goes back to the queue without being counted. Once
// signed in again, the same jobs go on from where they were.
TEST_F(WorkerTest, UploadsWaitUncountedWhileASignInIsNeededAndGoOnAfterIt) {
    auto ids = submit({{"video.mp4", 2 * kPart + 9}, {"events.jsonl", 10}});
    std::atomic<bool> needed{false};
    config.sign_in_needed = [&] { return needed.load(); };
    LogCapture log;
    // The sign-in ends while part 2 is on its way, and the backend refuses what follows.
    fake.part_fault = [&](std::uint32_t part, int) -> std::optional<Reply> {
        if (part != 2) return std::nullopt;
        needed = true;
        return Reply::json(401, "");
    };
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto row = testing::read_job(db, ids[0]);
    EXPECT_EQ(row.status, "pending");
    EXPECT_EQ(row.attempts, 0);
    EXPECT_EQ(row.parts, 1);
    EXPECT_EQ(row.last_error, "http error: HTTP status client error (401 Unauthorized)");
    EXPECT_TRUE(
        log.contains(fmt::format("WARN vx_upload::worker: upload waits for a sign-in; attempt not counted "
                                 "job={} attempts=0 error=",
                                 ids[0])))
        << log.text();

    // Due or not, nothing is claimed or sent while signed out, however often the worker looks; a
    // retry of the user's then only puts its jobs in the queue.
    fake.part_fault = nullptr;
    const std::size_t requests = fake.server().requests().size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step().value(), StepOutcome::WaitingForSignIn);
    EXPECT_EQ(fake.server().requests().size(), requests);
    EXPECT_EQ(testing::read_job(db, ids[0]).status, "pending");
    EXPECT_EQ(testing::read_job(db, ids[1]).status, "pending");

    needed = false;
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    for (auto id : ids) {
        EXPECT_EQ(testing::read_job(db, id).status, "done");
        EXPECT_EQ(testing::read_job(db, id).attempts, 0);
    }
    EXPECT_EQ(fake.backend_requests("/v1/uploads").size(), 2u) << "the video's upload was resumed, not made again";
    EXPECT_EQ(fake.object("sessions/user-1/" + std::string(kSession) + "/video.mp4"), files["video.mp4"]);
    EXPECT_TRUE(session_uploaded());

    // A failure while a token is held counts as before.
    const std::int64_t audio = submit({{"audio.flac", 10}})[0];
    fake.part_fault = [](std::uint32_t, int) -> std::optional<Reply> { return Reply::json(401, ""); };
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, audio).attempts, 1);
}

// The loop says once that the uploads wait and once that they go on, not at every look.
TEST_F(WorkerTest, TheLoopWaitsForASignInAndThenUploads) {
    submit({{"video.mp4", kPart + 1}});
    auto needed = std::make_shared<std::atomic<bool>>(true);
    config.sign_in_needed = [needed] { return needed->load(); };
    LogCapture log;
    vx::Thread worker = spawn_upload_worker(db, fake.origin(), nullptr, receiver, config).value();
    const StopWorkerOnExit stop_on_exit{sender, worker};
    ASSERT_TRUE(eventually([&] { return log.contains("uploads wait until the user signs in again"); }));
    EXPECT_TRUE(fake.server().requests().empty());
    needed->store(false);
    ASSERT_TRUE(eventually([&] { return session_uploaded(); }));
    sender.send(true);
    EXPECT_TRUE(worker.join());
    EXPECT_EQ(log.count("uploads wait until the user signs in again"), 1) << log.text();
    EXPECT_EQ(log.count("signed in again; uploads go on"), 1) << log.text();
}

// Each user's recordings go only with that user's own sign-in. Another user's jobs are not
// claimed and keep their attempts; nothing goes while nobody is signed in, nor without a token; a
// sign-in that goes to another user while an attempt runs stops that attempt before its next
// request, uncounted; and once the recording's user signs in again its upload resumes, whole.
TEST_F(WorkerTest, EachUsersJobsGoOnlyWithThatUsersOwnSignIn) {
    constexpr const char* kOtherSession = "5d1c2b3a-1e2f-4a5b-8c6d-7e8f9a0b1c2d";
    struct SignIn {
        std::mutex mutex;
        std::string user;  // empty: nobody signed in
        std::map<std::string, std::string> tokens{{"user-A", "tok-A"}, {"user-B", "tok-B"}};
    };
    auto sign_in = std::make_shared<SignIn>();
    auto sign_in_as = [sign_in](std::string user) {
        std::lock_guard lock(sign_in->mutex);
        sign_in->user = std::move(user);
    };
    HttpBackend users_backend{client, fake.origin(), [sign_in]() -> std::optional<std::string> {
                                  std::lock_guard lock(sign_in->mutex);
                                  auto token = sign_in->tokens.find(sign_in->user);
                                  if (token == sign_in->tokens.end()) return std::nullopt;
                                  return token->second;
                              }};
    config.signed_in_user = [sign_in]() -> std::optional<std::string> {
        std::lock_guard lock(sign_in->mutex);
        if (sign_in->user.empty()) return std::nullopt;
        return sign_in->user;
    };
    auto users_step = [&] { return process_next_job(store, users_backend, *client, config, receiver); };
    auto queue = [&](const std::string& session, const std::string& user,
                     const std::vector<std::pair<std::string, std::size_t>>& named) {
        vx::store::SessionRow row;
        row.id = session;
        row.task_instruction = "t";
        row.os = vx::store::Os::Linux;
        row.state = "Submitted";
        EXPECT_TRUE(store.upsert_session(row));
        std::vector<std::int64_t> ids;
        std::uint32_t seed = 7;
        for (auto& [name, size] : named) {
            const std::filesystem::path folder = dir.path() / "sessions" / session;
            files[session + name] = testing::pattern_bytes(size, seed++);
            testing::write_file(folder / name, files[session + name]);
            auto job = plan_upload_file(folder, session, user, name);
            job->part_size = kPart;
            ids.push_back(store.enqueue_upload_job(*job, now->load()).value());
        }
        return ids;
    };
    const std::vector<std::int64_t> a_jobs = queue(kSession, "user-A",
                                                   {{"video.mp4", 3 * kPart + 9}, {"events.jsonl", 10}});
    auto attempts_of_a = [&] {
        std::vector<std::int64_t> out;
        for (auto id : a_jobs) out.push_back(testing::read_job(db, id).attempts);
        return out;
    };

    // B signed in: A's jobs are not taken, however often the worker looks; B's own go.
    sign_in_as("user-B");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(users_step().value(), StepOutcome::NoDueJob);
    EXPECT_TRUE(fake.server().requests().empty());
    const std::int64_t b_job = queue(kOtherSession, "user-B", {{"events.jsonl", 10}})[0];
    ASSERT_EQ(users_step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(testing::read_job(db, b_job).status, "done");
    EXPECT_EQ(users_step().value(), StepOutcome::NoDueJob);

    // Nobody signed in: nothing is taken.
    sign_in_as("");
    EXPECT_EQ(users_step().value(), StepOutcome::WaitingForSignIn);
    // A signed in but no token of A's at hand: nothing is sent without one, and the attempt does
    // not count.
    {
        std::lock_guard lock(sign_in->mutex);
        sign_in->tokens.erase("user-A");
    }
    sign_in_as("user-A");
    const std::size_t before_tokenless = fake.server().requests().size();
    ASSERT_EQ(users_step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(fake.server().requests().size(), before_tokenless);
    EXPECT_EQ(testing::read_job(db, a_jobs[0]).status, "pending");
    {
        std::lock_guard lock(sign_in->mutex);
        sign_in->tokens["user-A"] = "tok-A";
    }

    // A signs out and B signs in while A's first part is on its way: the attempt ends before its
    // next request to the backend, uncounted.
    fake.on_part = [&](std::uint32_t part) {
        if (part == 1) sign_in_as("user-B");
    };
    ASSERT_EQ(users_step().value(), StepOutcome::JobHandled);
    fake.on_part = nullptr;
    EXPECT_EQ(testing::read_job(db, a_jobs[0]).status, "pending");
    EXPECT_EQ(attempts_of_a(), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(users_step().value(), StepOutcome::NoDueJob);

    // A again: the upload resumes and every object is whole under A's key.
    sign_in_as("user-A");
    while (testing::read_job(db, a_jobs[1]).status != "done") ASSERT_EQ(users_step().value(), StepOutcome::JobHandled);
    EXPECT_EQ(attempts_of_a(), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(fake.object(key_of_user("user-A", kSession, "video.mp4")), files[std::string(kSession) + "video.mp4"]);
    EXPECT_EQ(fake.object(key_of_user("user-A", kSession, "events.jsonl")),
              files[std::string(kSession) + "events.jsonl"]);
    EXPECT_EQ(fake.object(key_of_user("user-B", kOtherSession, "events.jsonl")),
              files[std::string(kOtherSession) + "events.jsonl"]);
    std::size_t creates_of_a_video = 0;
    for (const auto& request : fake.server().requests()) {
        if (request.target.rfind("/v1/", 0) != 0) continue;
        const std::string* authorization = request.header("Authorization");
        ASSERT_NE(authorization, nullptr) << request.target << " went without a token";
        const bool of_a = request.body.find("sessions/user-A/") != std::string::npos;
        EXPECT_EQ(*authorization, of_a ? "Bearer tok-A" : "Bearer tok-B") << request.target << " " << request.body;
        if (request.target == "/v1/uploads" && request.body.find("video.mp4") != std::string::npos && of_a)
            ++creates_of_a_video;
    }
    EXPECT_EQ(creates_of_a_video, 1u) << "A's video was resumed, not uploaded again";
    const std::vector<vx::store::SessionRow> sessions = store.list_sessions().value();
    for (const auto& session : sessions) EXPECT_TRUE(session.uploaded) << session.id;
}

TEST(UploadWorkerMain, StoreThatCannotOpenEndsTheThreadWithOneEvent) {
    testing::ScratchDir dir;
    LogCapture log;
    vx::ShutdownSender sender;
    auto worker = spawn_upload_worker(dir.path() / "missing" / "folder" / "vistrel.db", "http://127.0.0.1:9", nullptr,
                                      sender.subscribe());
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->name(), "vx-upload-worker");
    EXPECT_TRUE(worker->join());
    EXPECT_TRUE(log.contains("ERROR vistrel_app_lib::upload: upload worker failed to open store; not starting error="))
        << log.text();
}

std::string key_of(const std::string& file) { return "sessions/user-1/" + std::string(kSession) + "/" + file; }

// The completion reached the store; only its answer went wrong on the way back. Either way the
// job is done the first time, not retried into a failure.
TEST_F(WorkerTest, CompletionWhoseAnswerIsCutOrSlowIsDone) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::function<void(Reply&)> mangle;
    };
    const Case cases[] = {
        {"cut after its status", [](Reply& r) { r = Reply::cut_after_head(200, std::string(100, 'x'), 10); }},
        {"head only, then the connection drops",
         [](Reply& r) { r = Reply::cut_after_head(200, std::string(90, 'x'), 0); }},
        // 3 s against a 1 s stall window stands in for a 65 s completion against the 60 s one.
        {"slower than the stall window", [](Reply& r) { r.delay = 3s; }},
    };
    http::HttpClientOptions options;
    options.stall_time = 1s;
    auto slow_client = http::HttpClient::create(options).value();
    HttpBackend slow_backend(slow_client, fake.origin(), [] { return std::optional<std::string>("tok"); });
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = fmt::format("video-{}.mp4", ++n);
        add_session_row();
        files[file] = testing::pattern_bytes(kPart + 10, static_cast<std::uint32_t>(n));
        testing::write_file(session_dir / file, files[file]);
        auto job = plan_upload_file(session_dir, kSession, "user-1", file).value();
        job.part_size = kPart;
        auto id = store.enqueue_upload_job(job, now->load()).value();
        fake.answer_filter = [&](const std::string& path, Reply& r) {
            if (path == "/v1/uploads/complete") c.mangle(r);
        };
        ASSERT_EQ(process_next_job(store, slow_backend, *slow_client, config, receiver).value(),
                  StepOutcome::JobHandled);
        auto row = testing::read_job(db, id);
        EXPECT_EQ(row.status, "done");
        EXPECT_EQ(row.attempts, 0);
        EXPECT_FALSE(row.last_error);
        EXPECT_EQ(fake.object(key_of(file)), files[file]);
    }
    EXPECT_EQ(fake.backend_requests("/v1/uploads/complete").size(), 3u) << "each completion was sent once";
    EXPECT_TRUE(session_uploaded());
}

// Whichever attempt created the upload, giving the job up aborts it and forgets it with the
// failure, in one step.
TEST_F(WorkerTest, TenthFailureAfterALateCreateAbortsTheUploadThatAttemptMade) {
    auto id = submit({{"video.mp4", kPart + 100}})[0];
    {
        auto own = testing::open_store(db);
        ASSERT_TRUE(own.claim_next_job(now->load()).value());
        ASSERT_TRUE(own.reschedule_job(id, "earlier", 0, now->load()).value());
    }
    sqlite3* raw = nullptr;
    sqlite3_open(db.string().c_str(), &raw);
    sqlite3_exec(raw, "UPDATE upload_jobs SET attempts = 9, next_attempt_ms = 0", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    ASSERT_FALSE(testing::read_job(db, id).upload_id);
    fake.part_fault = [](std::uint32_t part, int) -> std::optional<Reply> {
        if (part == 2) return Reply::json(500, "");
        return std::nullopt;
    };
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto creates = fake.backend_requests("/v1/uploads");
    ASSERT_EQ(creates.size(), 1u) << "the tenth attempt created the upload";
    auto aborts = fake.backend_requests("/v1/uploads/abort");
    ASSERT_EQ(aborts.size(), 1u);
    const std::string upload_id = vx::json::parse(aborts[0].body).at("upload_id").get<std::string>();
    EXPECT_TRUE(fake.upload(upload_id)->aborted);
    auto row = testing::read_job(db, id);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.attempts, 10);
    EXPECT_EQ(row.last_error, "http error: HTTP status server error (500 Internal Server Error)");
    EXPECT_FALSE(row.upload_id);
    EXPECT_EQ(row.parts, 0) << "part 1 went with the aborted upload";
}

// A backend that echoes the request's Authorization header, and a presigned URL, in its error
// body: neither reaches the log nor the stored error.
TEST_F(WorkerTest, EchoedTokenAndSignatureNeverReachTheLogOrTheStore) {
    const std::string token = "eyJhbGciOi.live-access-token.s1gn4ture";
    HttpBackend echoing(client, fake.origin(), [token] { return std::optional<std::string>(token); });
    auto id = submit({{"video.mp4", kPart + 100}})[0];
    std::string first_url;
    fake.part_fault = [](std::uint32_t part, int) -> std::optional<Reply> {
        if (part == 1) return Reply::json(403, "SignatureDoesNotMatch");
        return std::nullopt;
    };
    fake.request_fault = [&](const testing::RecordedRequest& r) -> std::optional<Reply> {
        if (r.method == "PUT" && first_url.empty()) first_url = fake.origin() + r.target;
        if (r.path() != "/v1/uploads/parts") return std::nullopt;
        const std::string* auth = r.header("Authorization");
        return Reply::json(500, fmt::format("{{\"echo\":\"{}\",\"url\":\"{}\"}}", auth ? *auth : "", first_url));
    };
    LogCapture log;
    ASSERT_EQ(process_next_job(store, echoing, *client, config, receiver).value(), StepOutcome::JobHandled);
    ASSERT_FALSE(first_url.empty());
    const std::string signature = first_url.substr(first_url.find("X-Amz-Signature=") + 16);
    auto row = testing::read_job(db, id);
    ASSERT_TRUE(row.last_error);
    EXPECT_EQ(
        row.last_error->rfind("backend error: HTTP 500 Internal Server Error: {\"echo\":\"Bearer [redacted]\"", 0), 0u)
        << *row.last_error;
    EXPECT_NE(row.last_error->find("X-Amz-Signature=[redacted]"), std::string::npos) << *row.last_error;
    for (const std::string& secret : {token, signature}) {
        EXPECT_EQ(row.last_error->find(secret), std::string::npos);
        EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
    }
    EXPECT_EQ(log.count("upload deferred"), 1);
}

// Discarding a session at any point of its upload: nothing more of it is sent, an upload it
// started is aborted, its rows are gone and the session is never marked uploaded.
TEST_F(WorkerTest, DiscardAtEachPointSendsNothingMoreAndAbortsWhatWasStarted) {
    struct Case {
        const char* what;
        const char* when;  // "claim", "create", "part 2", "complete"
        std::vector<std::uint32_t> puts;
        bool aborted;    // an upload was created and must be aborted
        bool completed;  // the completion was already on its way
    };
    const Case cases[] = {
        {"before the worker claims it", "claim", {}, false, false},
        {"while the upload is being created", "create", {}, true, false},
        {"while part 2 of 3 is on its way", "part 2", {1, 2}, true, false},
        {"while the completion is on its way", "complete", {1, 2, 3}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUploadService service;
        auto service_client = http::HttpClient::create().value();
        HttpBackend api(service_client, service.origin(), [] { return std::optional<std::string>("tok"); });
        testing::ScratchDir scratch;
        auto path = scratch.path() / "vistrel.db";
        auto own = testing::open_store(path);
        vx::store::SessionRow row;
        row.id = kSession;
        row.os = vx::store::Os::Linux;
        row.state = "Stopped";
        ASSERT_TRUE(own.upsert_session(row));
        auto folder = scratch.path() / "sessions" / kSession;
        testing::write_file(folder / "video.mp4", testing::pattern_bytes(2 * kPart + 10));
        auto job = plan_upload_file(folder, kSession, "user-1", "video.mp4").value();
        job.part_size = kPart;
        ASSERT_TRUE(own.enqueue_upload_job(job, now->load()));

        auto discard = [&] { ASSERT_EQ(testing::open_store(path).cancel_session_jobs(kSession).value(), 1u); };
        const std::string when = c.when;
        if (when == "claim") discard();
        service.on_part = [&](std::uint32_t part) {
            if (when == "part 2" && part == 2) discard();
        };
        service.backend_fault = [&](const std::string& p, const vx::json&) -> std::optional<Reply> {
            if ((when == "create" && p == "/v1/uploads") || (when == "complete" && p == "/v1/uploads/complete"))
                discard();
            return std::nullopt;
        };
        auto outcome = process_next_job(own, api, *service_client, config, receiver);
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(*outcome, when == "claim" ? StepOutcome::NoDueJob : StepOutcome::JobHandled);
        EXPECT_EQ(service.put_part_numbers(), c.puts);
        auto aborts = service.backend_requests("/v1/uploads/abort");
        EXPECT_EQ(aborts.size(), c.aborted ? 1u : 0u);
        if (!aborts.empty()) {
            auto id = vx::json::parse(aborts[0].body).at("upload_id").get<std::string>();
            EXPECT_TRUE(service.upload(id)->aborted);
        }
        EXPECT_EQ(service.backend_requests("/v1/uploads/complete").size(), c.completed ? 1u : 0u);
        EXPECT_EQ(own.count_unfinished_jobs(kSession).value(), 0);
        EXPECT_EQ(testing::read_job(path, 1).status, "") << "the job row is gone";
        EXPECT_FALSE(own.list_sessions().value()[0].uploaded);
        EXPECT_TRUE(std::filesystem::exists(folder / "video.mp4")) << "the worker deletes nothing of it";
        // A later pass finds nothing.
        EXPECT_EQ(process_next_job(own, api, *service_client, config, receiver).value(), StepOutcome::NoDueJob);
    }
}

// A job deferred part way holds an open upload; discarding its session has the worker abort that
// upload at its next pass, once, though the job itself is gone.
TEST_F(WorkerTest, DiscardOfADeferredJobAbortsTheUploadItLeftOpen) {
    auto id = submit({{"video.mp4", 2 * kPart + 10}})[0];
    fake.part_fault = [](std::uint32_t part, int) -> std::optional<Reply> {
        if (part == 2) return Reply::json(500, "");
        return std::nullopt;
    };
    ASSERT_EQ(step().value(), StepOutcome::JobHandled);
    auto deferred = testing::read_job(db, id);
    ASSERT_EQ(deferred.status, "pending");
    const std::string upload_id = deferred.upload_id.value();

    ASSERT_EQ(testing::open_store(db).cancel_session_jobs(kSession).value(), 1u);
    EXPECT_TRUE(fake.backend_requests("/v1/uploads/abort").empty()) << "the discard itself sends nothing";
    const std::size_t puts = fake.part_puts().size();
    now->store(deferred.next_attempt_ms);
    EXPECT_EQ(step().value(), StepOutcome::NoDueJob);
    auto aborts = fake.backend_requests("/v1/uploads/abort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(vx::json::parse(aborts[0].body).at("upload_id"), upload_id);
    EXPECT_TRUE(fake.upload(upload_id)->aborted);
    EXPECT_EQ(fake.part_puts().size(), puts) << "nothing more of it was sent";
    EXPECT_EQ(step().value(), StepOutcome::NoDueJob);
    EXPECT_EQ(fake.backend_requests("/v1/uploads/abort").size(), 1u) << "aborted once";
}

}  // namespace
}  // namespace vx::upload
