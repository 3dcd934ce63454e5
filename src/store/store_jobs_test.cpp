// The upload job queue: enqueue, claim order, state changes, counts and stored parts.

#include "store/store.h"
#include "store/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace vx::store {
namespace {

using testing::RawDb;
using testing::ScratchDir;

NewUploadJob file_job(std::string session_id, const std::string& file_name) {
    NewUploadJob job;
    job.session_id = std::move(session_id);
    job.file_name = file_name;
    job.key = "sessions/user/" + job.session_id + "/" + file_name;
    job.local_path = "/data/sessions/" + job.session_id + "/" + file_name;
    job.total_bytes = 10'000'000;
    job.part_size = 8'388'608;
    return job;
}

class StoreJobs : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Store::open(dir.db());
        ASSERT_TRUE(opened) << opened.error().text();
        store.emplace(std::move(opened).value());
    }

    std::int64_t enqueue(const std::string& session_id, const std::string& file_name, std::int64_t now_ms = 1000) {
        auto id = store->enqueue_upload_job(file_job(session_id, file_name), now_ms);
        EXPECT_TRUE(id) << id.error().text();
        return id.value_or(-1);
    }

    // Marks jobs uploading as a claim would, so an outcome write may change them.
    void as_claimed(std::initializer_list<std::int64_t> ids) {
        for (std::int64_t id : ids)
            raw.exec("UPDATE upload_jobs SET status = 'uploading' WHERE id = " + std::to_string(id));
    }

    std::string job_row(std::int64_t id) {
        return raw.value(
            "SELECT status, attempts, ifnull(last_error, 'NULL'), next_attempt_ms, ifnull(upload_id, "
            "'NULL'), created_at_ms, updated_at_ms FROM upload_jobs WHERE id = " +
            std::to_string(id));
    }

    ScratchDir dir;
    std::optional<Store> store;
    RawDb raw{dir.db()};
};

// Every connection the program opens (the recorder's, one per command call, the upload
// worker's) comes from Store::open and keeps SQLite's defaults: the rollback journal is deleted
// after each commit and commits sync as SQLite does by default. Committing in turn, as the
// commands and the worker do, none of them fails and none leaves a journal behind.
TEST_F(StoreJobs, EveryConnectionKeepsSQLiteDefaultsAndTheyCommitInTurn) {
    const std::string default_synchronous = raw.value("PRAGMA synchronous");
    auto opened = Store::open(dir.db());
    ASSERT_TRUE(opened) << opened.error().text();
    Store& worker = *opened;
    auto command = Store::open(dir.db());
    ASSERT_TRUE(command) << command.error().text();
    for (Store* connection : {&*store, &worker, &*command}) {
        auto settings = connection->journal_settings();
        ASSERT_TRUE(settings) << settings.error().text();
        EXPECT_EQ(settings->journal_mode, "delete");
        EXPECT_EQ(std::to_string(settings->synchronous), default_synchronous);
    }
    const std::int64_t id = enqueue("s1", "video.mp4");
    const auto journal = dir.db().string() + "-journal";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        auto part = worker.record_part(id, round, "etag");
        ASSERT_TRUE(part) << part.error().text() << " (code " << part.error().sqlite_code() << ")";
        EXPECT_FALSE(std::filesystem::exists(journal)) << "the worker's commit left its journal";
        auto queued = store->enqueue_upload_job(file_job("s" + std::to_string(round + 1), "events.jsonl"), 1000);
        ASSERT_TRUE(queued) << queued.error().text() << " (code " << queued.error().sqlite_code() << ")";
        auto cancelled = command->cancel_session_jobs("s" + std::to_string(round + 1));
        ASSERT_TRUE(cancelled) << cancelled.error().text() << " (code " << cancelled.error().sqlite_code() << ")";
        EXPECT_EQ(*cancelled, 1u);
        EXPECT_FALSE(std::filesystem::exists(journal));
        EXPECT_FALSE(std::filesystem::exists(dir.db().string() + "-wal"));
    }
    EXPECT_EQ(raw.value("SELECT count(*) FROM upload_job_parts"), "3");
}

TEST_F(StoreJobs, EnqueueIsIdempotentPerSessionAndFile) {
    const std::int64_t video = enqueue("s1", "video.mp4", 1000);
    NewUploadJob changed = file_job("s1", "video.mp4");
    changed.key = "other/key";
    changed.local_path = "/elsewhere";
    changed.total_bytes = 1;
    changed.part_size = 2;
    auto again = store->enqueue_upload_job(changed, 2000);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, video);
    const std::int64_t events = enqueue("s1", "events.jsonl");
    const std::int64_t other_session = enqueue("s2", "video.mp4");
    EXPECT_LT(video, events);
    EXPECT_LT(events, other_session);

    EXPECT_EQ(raw.rows("SELECT session_id, file_name, key, local_path, total_bytes, part_size FROM upload_jobs "
                       "WHERE id = " +
                       std::to_string(video)),
              std::vector<std::string>{"s1|video.mp4|sessions/user/s1/video.mp4|/data/sessions/s1/video.mp4|10000000|"
                                       "8388608"});
    EXPECT_EQ(job_row(video), "pending|0|NULL|0|NULL|1000|1000");
    EXPECT_EQ(raw.value("SELECT count(*) FROM upload_jobs"), "3");
}

TEST_F(StoreJobs, ClaimWithNothingDueChangesNothing) {
    EXPECT_EQ(store->claim_next_job(5000).value(), std::nullopt);
    const std::int64_t id = enqueue("s1", "video.mp4");
    as_claimed({id});
    ASSERT_TRUE(store->reschedule_job(id, "http error: reset", 9000, 2000).value());
    const auto before = raw.rows("SELECT * FROM upload_jobs");
    EXPECT_EQ(store->claim_next_job(8999).value(), std::nullopt);
    EXPECT_EQ(raw.rows("SELECT * FROM upload_jobs"), before);
}

TEST_F(StoreJobs, ClaimTakesTheEarliestDueJobThenTheSmallestId) {
    // Jobs a..e enqueued in order, then given due times; claims at a fixed now.
    const std::int64_t a = enqueue("s", "a");
    const std::int64_t b = enqueue("s", "b");
    const std::int64_t c = enqueue("s", "c");
    const std::int64_t d = enqueue("s", "d");
    const std::int64_t e = enqueue("s", "e");
    as_claimed({a, b, d, e});
    ASSERT_TRUE(store->reschedule_job(a, "x", 400, 1));
    ASSERT_TRUE(store->reschedule_job(b, "x", 300, 1));
    ASSERT_TRUE(store->reschedule_job(d, "x", 300, 1));
    ASSERT_TRUE(store->reschedule_job(e, "x", 501, 1));  // not due at 500
    const struct {
        std::int64_t now_ms;
        std::optional<std::int64_t> expected;
    } claims[] = {{500, c}, {500, b}, {500, d}, {500, a}, {500, std::nullopt}, {501, e}, {10'000, std::nullopt}};
    for (const auto& claim : claims) {
        auto job = store->claim_next_job(claim.now_ms);
        ASSERT_TRUE(job) << job.error().text();
        EXPECT_EQ(*job ? std::optional((*job)->id) : std::nullopt, claim.expected);
    }
}

TEST_F(StoreJobs, ClaimedJobCarriesItsStoredValues) {
    const std::int64_t id = enqueue("s1", "video.mp4");
    ASSERT_TRUE(store->set_upload_id(id, "mpu-1", 1500));
    as_claimed({id});
    ASSERT_TRUE(store->reschedule_job(id, "http error: timed out", 0, 1600).value());
    as_claimed({id});
    ASSERT_TRUE(store->reschedule_job(id, "backend error: 500", 100, 1700).value());

    auto claimed = store->claim_next_job(2000);
    ASSERT_TRUE(claimed) << claimed.error().text();
    ASSERT_TRUE(*claimed);
    UploadJob expected;
    expected.id = id;
    expected.session_id = "s1";
    expected.file_name = "video.mp4";
    expected.key = "sessions/user/s1/video.mp4";
    expected.local_path = "/data/sessions/s1/video.mp4";
    expected.total_bytes = 10'000'000;
    expected.part_size = 8'388'608;
    expected.upload_id = "mpu-1";
    expected.status = JobStatus::Uploading;
    expected.attempts = 2;
    expected.last_error = "backend error: 500";
    expected.next_attempt_ms = 100;
    EXPECT_EQ(**claimed, expected);
    EXPECT_EQ(job_row(id), "uploading|2|backend error: 500|100|mpu-1|1000|2000");
}

TEST_F(StoreJobs, StateChangesByIdWriteTheirColumns) {
    const std::int64_t id = enqueue("s1", "video.mp4");
    struct Step {
        const char* name;
        std::function<Result<void, StoreError>()> run;
        const char* row;  // status|attempts|last_error|next_attempt_ms|upload_id|created|updated
    };
    auto claim = [&](std::int64_t now) {
        return [&, now]() -> Result<void, StoreError> { return store->claim_next_job(now).map([](auto) {}); };
    };
    auto changed = [](Result<bool, StoreError> result) -> Result<void, StoreError> {
        if (!result) return vx::fail(result.error());
        if (!*result) return vx::fail(StoreError::sqlite("changed nothing"));
        return {};
    };
    const Step steps[] = {
        {"claim", [&]() -> Result<void, StoreError> { return store->claim_next_job(1100).map([](auto) {}); },
         "uploading|0|NULL|0|NULL|1000|1100"},
        {"upload id", [&] { return store->set_upload_id(id, "mpu-1", 1200); }, "uploading|0|NULL|0|mpu-1|1000|1200"},
        {"reschedule", [&] { return changed(store->reschedule_job(id, "http error: reset", 5000, 1300)); },
         "pending|1|http error: reset|5000|mpu-1|1000|1300"},
        {"claim again", claim(5000), "uploading|1|http error: reset|5000|mpu-1|1000|5000"},
        {"released uncounted", [&] { return changed(store->release_job(id, "http error: 401", 5050, 5050)); },
         "pending|1|http error: 401|5050|mpu-1|1000|5050"},
        {"claim once more", claim(5050), "uploading|1|http error: 401|5050|mpu-1|1000|5050"},
        {"failed", [&] { return changed(store->mark_job_failed(id, "io error: gone", 5100)); },
         "failed|2|io error: gone|5050|mpu-1|1000|5100"},
        {"retry", [&]() -> Result<void, StoreError> { return store->retry_failed_jobs("s1").map([](auto) {}); },
         "pending|0|NULL|0|mpu-1|1000|5100"},
        {"claim a third time", claim(5200), "uploading|0|NULL|0|mpu-1|1000|5200"},
        {"done", [&] { return changed(store->mark_job_done(id, 5300)); }, "done|0|NULL|0|mpu-1|1000|5300"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto result = step.run();
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(job_row(id), step.row);
    }

    // By-id operations on a job that does not exist succeed and change nothing.
    const auto before = raw.rows("SELECT * FROM upload_jobs");
    EXPECT_TRUE(store->set_upload_id(999, "x", 1));
    EXPECT_EQ(store->mark_job_done(999, 1).value(), false);
    EXPECT_EQ(store->mark_job_failed(999, "x", 1).value(), false);
    EXPECT_EQ(store->reschedule_job(999, "x", 1, 1).value(), false);
    EXPECT_EQ(store->release_job(999, "x", 1, 1).value(), false);
    EXPECT_EQ(store->fail_job_and_forget_upload(999, "x", 1).value(), false);
    EXPECT_EQ(raw.rows("SELECT * FROM upload_jobs"), before);
}

TEST_F(StoreJobs, RequeueMovesOnlyUploadingJobs) {
    EXPECT_EQ(store->requeue_interrupted_jobs(10).value(), 0u);
    const std::int64_t a = enqueue("s1", "a");
    const std::int64_t b = enqueue("s1", "b");
    const std::int64_t c = enqueue("s1", "c");
    ASSERT_TRUE(store->claim_next_job(2000));
    ASSERT_TRUE(store->claim_next_job(2000));
    ASSERT_TRUE(store->reschedule_job(a, "x", 7000, 2100));  // a is pending again
    ASSERT_TRUE(store->claim_next_job(2200));                // c
    ASSERT_TRUE(store->mark_job_done(c, 2300));

    EXPECT_EQ(store->requeue_interrupted_jobs(3000).value(), 1u);
    EXPECT_EQ(job_row(a), "pending|1|x|7000|NULL|1000|2100");
    EXPECT_EQ(job_row(b), "pending|0|NULL|0|NULL|1000|3000");
    EXPECT_EQ(job_row(c), "done|0|NULL|0|NULL|1000|2300");
    EXPECT_EQ(store->requeue_interrupted_jobs(4000).value(), 0u);
}

TEST_F(StoreJobs, RetryAndCountsSeeOnlyTheirSession) {
    // Session s1: one job in each state; s2: one failed job.
    const std::int64_t pending = enqueue("s1", "pending");
    const std::int64_t uploading = enqueue("s1", "uploading");
    const std::int64_t done = enqueue("s1", "done");
    const std::int64_t failed = enqueue("s1", "failed");
    const std::int64_t other = enqueue("s2", "failed");
    as_claimed({uploading, done, failed, other});
    ASSERT_TRUE(store->mark_job_done(done, 1100).value());
    ASSERT_TRUE(store->mark_job_failed(failed, "e1", 1200).value());
    as_claimed({failed});
    ASSERT_TRUE(store->mark_job_failed(failed, "e2", 1300).value());
    ASSERT_TRUE(store->mark_job_failed(other, "e", 1400).value());
    raw.exec("UPDATE upload_jobs SET next_attempt_ms = 777 WHERE id IN (" + std::to_string(failed) + ", " +
             std::to_string(other) + ")");

    EXPECT_EQ(store->count_failed_jobs("s1").value(), 1);
    EXPECT_EQ(store->count_unfinished_jobs("s1").value(), 3);  // pending, uploading, failed
    EXPECT_EQ(store->count_failed_jobs("nobody").value(), 0);
    EXPECT_EQ(store->count_unfinished_jobs("nobody").value(), 0);

    const auto pending_before = job_row(pending);
    const auto uploading_before = job_row(uploading);
    const auto done_before = job_row(done);
    EXPECT_EQ(store->retry_failed_jobs("s1").value(), 1u);
    // Attempts, error and due time reset; updated_at_ms is left as it was.
    EXPECT_EQ(job_row(failed), "pending|0|NULL|0|NULL|1000|1300");
    EXPECT_EQ(job_row(pending), pending_before);
    EXPECT_EQ(job_row(uploading), uploading_before);
    EXPECT_EQ(job_row(done), done_before);
    EXPECT_EQ(job_row(other), "failed|1|e|777|NULL|1000|1400");
    EXPECT_EQ(store->retry_failed_jobs("s1").value(), 0u);
    EXPECT_EQ(store->count_failed_jobs("s1").value(), 0);
    EXPECT_EQ(store->count_failed_jobs("s2").value(), 1);
}

TEST_F(StoreJobs, DoneFilesInEnqueueOrder) {
    const std::int64_t video = enqueue("s1", "video.mp4");
    const std::int64_t events = enqueue("s1", "events.jsonl");
    const std::int64_t metadata = enqueue("s1", "metadata.json");
    const std::int64_t elsewhere = enqueue("s2", "video.mp4");
    EXPECT_TRUE(store->done_files("s1").value().empty());
    as_claimed({video, events, metadata, elsewhere});
    ASSERT_TRUE(store->mark_job_done(metadata, 1));
    ASSERT_TRUE(store->mark_job_done(video, 2));
    ASSERT_TRUE(store->mark_job_failed(events, "x", 3));
    ASSERT_TRUE(store->mark_job_done(elsewhere, 4));
    EXPECT_EQ(store->done_files("s1").value(),
              (std::vector<DoneFile>{{"video.mp4", "/data/sessions/s1/video.mp4"},
                                     {"metadata.json", "/data/sessions/s1/metadata.json"}}));
}

TEST_F(StoreJobs, PartsAreListedByNumberAndReplaced) {
    const std::int64_t id = enqueue("s1", "video.mp4");
    const std::int64_t other = enqueue("s1", "audio.flac");
    EXPECT_TRUE(store->list_parts(id).value().empty());
    for (std::uint32_t number : {3u, 1u, 4294967295u, 2u})
        ASSERT_TRUE(store->record_part(id, number, "\"etag-" + std::to_string(number) + "\""));
    ASSERT_TRUE(store->record_part(id, 2, "\"etag-2b\""));
    ASSERT_TRUE(store->record_part(other, 1, "o"));
    EXPECT_EQ(store->list_parts(id).value(),
              (std::vector<StoredPart>{
                  {1, "\"etag-1\""}, {2, "\"etag-2b\""}, {3, "\"etag-3\""}, {4294967295u, "\"etag-4294967295\""}}));
    // The largest part number is stored as its unsigned value, never a negative one.
    EXPECT_EQ(raw.value("SELECT max(part_number) FROM upload_job_parts"), "4294967295");

    // A stored number wider than 32 bits keeps its low bits.
    raw.exec("INSERT INTO upload_job_parts VALUES (" + std::to_string(other) + ", 4294967301, 'wide')");
    EXPECT_EQ(store->list_parts(other).value(), (std::vector<StoredPart>{{1, "o"}, {5, "wide"}}));
}

TEST_F(StoreJobs, PartOfAMissingJobIsRefused) {
    auto recorded = store->record_part(42, 1, "etag");
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().text(), "sqlite error: FOREIGN KEY constraint failed");
    EXPECT_EQ(raw.value("SELECT count(*) FROM upload_job_parts"), "0");
}

TEST_F(StoreJobs, BadStoredJobValuesFailTheClaimAndLeaveTheJobPending) {
    struct Case {
        const char* name;
        const char* update;
        const char* error;
    };
    const Case cases[] = {
        {"text in an integer column", "total_bytes = 'big'",
         "sqlite error: invalid column type Text at index 5, name total_bytes"},
        {"blob in an optional text column", "upload_id = x'00'",
         "sqlite error: invalid column type Blob at index 7, name upload_id"},
        {"real in an integer column", "attempts = 0.5",
         "sqlite error: invalid column type Real at index 9, name attempts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw.exec("DELETE FROM upload_jobs;");
        const std::int64_t id = enqueue("s1", "video.mp4");
        raw.exec(std::string("UPDATE upload_jobs SET ") + c.update);
        auto claimed = store->claim_next_job(5000);
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error().text(), c.error);
        EXPECT_EQ(raw.value("SELECT status FROM upload_jobs WHERE id = " + std::to_string(id)), "pending");
    }
}

// An outcome write changes a job only while it is the claimed one: a done job stays done whatever
// writer comes late (a second copy of the program, a sweep that moved it back), and says so.
TEST_F(StoreJobs, OutcomeWritesChangeOnlyTheClaimedJob) {
    struct Op {
        const char* name;
        std::function<Result<bool, StoreError>(std::int64_t)> write;
        const char* after;  // the row after the write on an uploading job
    };
    const Op ops[] = {
        {"done", [&](std::int64_t id) { return store->mark_job_done(id, 3000); }, "done|3|NULL|50|mpu|1000|3000"},
        {"failed", [&](std::int64_t id) { return store->mark_job_failed(id, "e", 3000); },
         "failed|4|e|50|mpu|1000|3000"},
        {"rescheduled", [&](std::int64_t id) { return store->reschedule_job(id, "e", 9000, 3000); },
         "pending|4|e|9000|mpu|1000|3000"},
        {"failed and forgotten", [&](std::int64_t id) { return store->fail_job_and_forget_upload(id, "e", 3000); },
         "failed|4|e|50|NULL|1000|3000"},
        {"released", [&](std::int64_t id) { return store->release_job(id, "e", 9000, 3000); },
         "pending|3|e|9000|mpu|1000|3000"},
    };
    for (const char* status : {"pending", "uploading", "done", "failed"}) {
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(status) + " job " + op.name);
            const std::int64_t id = enqueue("s-" + std::string(status) + "-" + op.name, "video.mp4");
            raw.exec("UPDATE upload_jobs SET status = '" + std::string(status) +
                     "', attempts = 3, last_error = 'before', next_attempt_ms = 50, upload_id = 'mpu', "
                     "updated_at_ms = 2000 WHERE id = " +
                     std::to_string(id));
            ASSERT_TRUE(store->record_part(id, 1, "etag-1"));
            const std::string before = job_row(id);
            auto written = op.write(id);
            ASSERT_TRUE(written) << written.error().text();
            const bool claimed = std::string(status) == "uploading";
            EXPECT_EQ(*written, claimed);
            EXPECT_EQ(job_row(id), claimed ? op.after : before);
            const bool forgotten = claimed && std::string(op.name) == "failed and forgotten";
            EXPECT_EQ(store->list_parts(id).value().size(), forgotten ? 0u : 1u);
        }
    }
}

// A session is uploaded only once its row reads "Submitted" and every one of its jobs is done.
TEST_F(StoreJobs, ASessionIsUploadedOnlyWhenSubmittedAndEveryJobIsDone) {
    auto row = [](const char* state) {
        return SessionRow{"s1", "task", std::nullopt, Os::Windows, 1, state, 5, false};
    };
    auto uploaded = [&] { return raw.value("SELECT uploaded FROM sessions WHERE id = 's1'"); };
    EXPECT_EQ(store->mark_session_uploaded_if_complete("s1").value(), false) << "no row";
    ASSERT_TRUE(store->upsert_session(row("Submitted")));
    EXPECT_EQ(store->mark_session_uploaded_if_complete("s1").value(), false) << "no job";
    const std::int64_t a = enqueue("s1", "video.mp4");
    const std::int64_t b = enqueue("s1", "events.jsonl");
    raw.exec("UPDATE upload_jobs SET status = 'done' WHERE id = " + std::to_string(a));
    for (const char* other : {"pending", "uploading", "failed"}) {
        raw.exec("UPDATE upload_jobs SET status = '" + std::string(other) + "' WHERE id = " + std::to_string(b));
        EXPECT_EQ(store->mark_session_uploaded_if_complete("s1").value(), false) << other;
    }
    raw.exec("UPDATE upload_jobs SET status = 'done' WHERE id = " + std::to_string(b));
    for (const char* state : {"Recording", "Stopped", "Discarded"}) {
        ASSERT_TRUE(store->upsert_session(row(state)));
        EXPECT_EQ(store->mark_session_uploaded_if_complete("s1").value(), false) << state;
        EXPECT_EQ(uploaded(), "0");
    }
    ASSERT_TRUE(store->upsert_session(row("Submitted")));
    EXPECT_EQ(store->mark_session_uploaded_if_complete("s1").value(), true);
    EXPECT_EQ(uploaded(), "1");
}

// Each user's jobs are claimed, and their discarded uploads taken, only for that user: the whole
// key must read "sessions/{user}/{session}/{file}", so no character of an id acts as a pattern,
// and the other users' jobs keep their attempts and due times.
TEST_F(StoreJobs, ClaimsAndAbandonedUploadsOfOneUserOnly) {
    auto job_of = [](const std::string& user, const std::string& session) {
        NewUploadJob job = file_job(session, "video.mp4");
        job.key = "sessions/" + user + "/" + session + "/video.mp4";
        return job;
    };
    const std::int64_t a = store->enqueue_upload_job(job_of("user-A", "s1"), 1000).value();
    const std::int64_t percent = store->enqueue_upload_job(job_of("a%", "s2"), 1000).value();
    const std::int64_t nested = store->enqueue_upload_job(job_of("user-A/x", "s3"), 1000).value();
    const std::int64_t b = store->enqueue_upload_job(job_of("user-B", "s4"), 1000).value();
    const std::string untouched = job_row(b);

    struct Case {
        const char* user;
        std::optional<std::int64_t> claimed;
    };
    const Case cases[] = {{"user-C", std::nullopt}, {"a_", std::nullopt}, {"a%", percent}, {"user-A", a},
                          {"user-A", std::nullopt}, {"user-A/x", nested}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        auto claimed = store->claim_next_job(2000, c.user).value();
        EXPECT_EQ(claimed ? std::optional<std::int64_t>(claimed->id) : std::nullopt, c.claimed);
    }
    EXPECT_EQ(job_row(b), untouched) << "another user's job is not looked at";
    EXPECT_EQ(store->claim_next_job(2000).value()->id, b) << "without a user, any job";

    // Discarded sessions of two users: each user's noted uploads are taken on their own.
    raw.exec("UPDATE upload_jobs SET upload_id = 'up-' || id, status = 'pending'");
    ASSERT_TRUE(store->cancel_session_jobs("s1"));
    ASSERT_TRUE(store->cancel_session_jobs("s4"));
    EXPECT_TRUE(store->take_abandoned_uploads("user-C").value().empty());
    auto of_a = store->take_abandoned_uploads("user-A").value();
    ASSERT_EQ(of_a.size(), 1u);
    EXPECT_EQ(of_a[0].key, "sessions/user-A/s1/video.mp4");
    EXPECT_TRUE(store->take_abandoned_uploads("user-A").value().empty()) << "taken once";
    auto rest = store->take_abandoned_uploads().value();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].key, "sessions/user-B/s4/video.mp4");
    EXPECT_EQ(raw.value("SELECT count(*) FROM settings"), "0");
}

// The user in the keys of each session's jobs still to be sent; done and failed jobs and keys of
// another form are left out.
TEST_F(StoreJobs, QueuedJobUsersReadTheirKeys) {
    auto add = [&](const std::string& session, const std::string& file, const std::string& key) {
        NewUploadJob job = file_job(session, file);
        job.key = key;
        return store->enqueue_upload_job(job, 1000).value();
    };
    add("s1", "video.mp4", "sessions/user-A/s1/video.mp4");
    add("s1", "events.jsonl", "sessions/user-A/s1/events.jsonl");
    const std::int64_t done = add("s2", "video.mp4", "sessions/user-B/s2/video.mp4");
    add("s3", "video.mp4", "sessions/dev-user/s3/video.mp4");
    add("s4", "video.mp4", "elsewhere/s4/video.mp4");
    const std::int64_t failed = add("s5", "video.mp4", "sessions/user-C/s5/video.mp4");
    const std::int64_t uploading = add("s6", "video.mp4", "sessions/user-D/s6/video.mp4");
    raw.exec("UPDATE upload_jobs SET status = 'done' WHERE id = " + std::to_string(done));
    raw.exec("UPDATE upload_jobs SET status = 'failed' WHERE id = " + std::to_string(failed));
    raw.exec("UPDATE upload_jobs SET status = 'uploading' WHERE id = " + std::to_string(uploading));
    EXPECT_EQ(store->queued_job_users().value(), (std::vector<std::pair<std::string, std::string>>{
                                                     {"s1", "user-A"}, {"s3", "dev-user"}, {"s6", "user-D"}}));
}

// The one-step submit writes the row and every job; a job already queued is kept as it was.
TEST_F(StoreJobs, SubmitWritesTheRowAndEveryJobTogether) {
    const std::int64_t kept = enqueue("s1", "metadata.json", 500);
    as_claimed({kept});
    ASSERT_TRUE(store->mark_job_done(kept, 600).value());
    const SessionRow row{"s1", "task", std::nullopt, Os::Windows, 1, "Submitted", 5000, false};
    std::vector<std::size_t> writes;
    auto submitted = store->submit_session(
        row, {file_job("s1", "video.mp4"), file_job("s1", "metadata.json"), file_job("s1", "audio.flac")}, 2000,
        [&](std::size_t written) {
            writes.push_back(written);
            // Inside the transaction: another connection sees nothing of it yet.
            EXPECT_EQ(RawDb(dir.db()).value("SELECT count(*) FROM upload_jobs"), "1");
        });
    ASSERT_TRUE(submitted) << submitted.error().text();
    EXPECT_EQ(writes, (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_EQ(store->list_sessions().value(), std::vector<SessionRow>{row});
    EXPECT_EQ(
        raw.rows("SELECT file_name, status, created_at_ms FROM upload_jobs ORDER BY id"),
        (std::vector<std::string>{"metadata.json|done|500", "video.mp4|pending|2000", "audio.flac|pending|2000"}));
}

TEST_F(StoreJobs, TextsAreBoundNeverSpliced) {
    NewUploadJob job = file_job("s'1", "a'); DROP TABLE upload_jobs; --");
    auto id = store->enqueue_upload_job(job, 1);
    ASSERT_TRUE(id) << id.error().text();
    as_claimed({*id});
    ASSERT_TRUE(store->mark_job_failed(*id, "it's \"broken\"", 2).value());
    EXPECT_EQ(store->count_failed_jobs("s'1").value(), 1);
    EXPECT_EQ(raw.value("SELECT last_error FROM upload_jobs"), "it's \"broken\"");
    EXPECT_EQ(raw.value("SELECT file_name FROM upload_jobs"), job.file_name);
}

}  // namespace
}  // namespace vx::store

namespace vx::store {
namespace {

// More distinct statements than the connection keeps prepared, run round after round: every
// operation gives the same results whether its statement was kept or prepared afresh, and none
// keeps a lock after it returns (the raw connection, which does not wait for locks, can write
// after every call).
TEST(StoreStatements, EveryOperationRepeatedOnOneConnection) {
    ScratchDir dir;
    auto opened = Store::open(dir.db());
    ASSERT_TRUE(opened) << opened.error().text();
    Store& store = *opened;
    RawDb raw(dir.db());
    int writes = 0;
    auto probe = [&] {
        auto error = raw.try_exec("INSERT OR REPLACE INTO settings VALUES ('probe', '" + std::to_string(++writes) +
                                  "')");
        EXPECT_EQ(error, std::nullopt) << "after call " << writes;
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string session_id = "s" + std::to_string(round);
        ASSERT_TRUE(store.save_user_profile({"u" + std::to_string(round), "e", std::nullopt}));
        probe();
        EXPECT_EQ(store.get_user_profile().value()->id, "u" + std::to_string(round));
        probe();
        ASSERT_TRUE(store.upsert_session({session_id, "task", std::nullopt, Os::Linux, round, "Submitted", 1, false}));
        probe();
        EXPECT_EQ(store.list_sessions().value().size(), static_cast<std::size_t>(round + 1));
        probe();
        ASSERT_TRUE(store.set_setting(kThemeSettingKey, "dark"));
        probe();
        EXPECT_EQ(store.get_setting<std::string>(kThemeSettingKey).value(), "dark");
        probe();
        const std::int64_t id = store.enqueue_upload_job(file_job(session_id, "video.mp4"), 10).value();
        probe();
        EXPECT_EQ(store.claim_next_job(10).value()->id, id);
        probe();
        ASSERT_TRUE(store.set_upload_id(id, "mpu", 11));
        ASSERT_TRUE(store.record_part(id, 1, "a"));
        probe();
        EXPECT_EQ(store.list_parts(id).value().size(), 1u);
        probe();
        ASSERT_TRUE(store.reschedule_job(id, "x", 0, 13).value());
        EXPECT_EQ(store.claim_next_job(14).value()->upload_id, "mpu");
        ASSERT_TRUE(store.mark_job_failed(id, "y", 15).value());
        EXPECT_EQ(store.count_failed_jobs(session_id).value(), 1);
        probe();
        EXPECT_EQ(store.retry_failed_jobs(session_id).value(), 1u);
        ASSERT_TRUE(store.claim_next_job(16).value());
        EXPECT_EQ(store.requeue_interrupted_jobs(17).value(), 1u);
        ASSERT_TRUE(store.claim_next_job(18).value());
        ASSERT_TRUE(store.mark_job_done(id, 19).value());
        EXPECT_EQ(store.count_unfinished_jobs(session_id).value(), 0);
        probe();
        EXPECT_EQ(store.done_files(session_id).value().size(), 1u);
        probe();
        ASSERT_TRUE(store.mark_session_uploaded(session_id));
        probe();
        EXPECT_TRUE(store.mark_session_uploaded_if_complete(session_id).value());
        probe();
        // Submitting the same session again keeps its job and rewrites its row.
        ASSERT_TRUE(store.submit_session({session_id, "task", std::nullopt, Os::Linux, round, "Submitted", 1, false},
                                         {file_job(session_id, "video.mp4")}, 20));
        probe();
    }
}

}  // namespace
}  // namespace vx::store
