// Multi-statement operations under failure: whatever fails (a statement, the COMMIT, the lock),
// nothing of the operation stays and the connection is left outside any transaction.

#include "common/testing/latch.h"
#include "store/store.h"
#include "store/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vx::store {
namespace {

using namespace std::chrono_literals;
using testing::RawDb;
using testing::ScratchDir;

NewUploadJob file_job(const std::string& file_name) {
    return NewUploadJob{"s1", file_name, "k/" + file_name, "/p/" + file_name, 100, 8'388'608};
}

// Every row of every table, to show that a failed operation left no trace.
std::vector<std::string> contents(RawDb& db) {
    std::vector<std::string> all;
    for (const char* table : {"user_profile", "sessions", "settings", "upload_jobs", "upload_job_parts"}) {
        for (auto& row : db.rows(std::string("SELECT * FROM ") + table)) all.push_back(std::string(table) + ": " + row);
    }
    return all;
}

// A trigger that makes one statement fail, and one that lets every statement run but makes the
// COMMIT fail: it leaves a deferred foreign-key violation behind, which SQLite checks at COMMIT
// and which keeps the transaction open when it does.
std::string failing_statement(const std::string& event) {
    return "CREATE TRIGGER injected BEFORE " + event + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;";
}

std::string failing_commit(const std::string& event) {
    return "CREATE TABLE commit_blocker (job INTEGER REFERENCES upload_jobs(id) DEFERRABLE INITIALLY DEFERRED);"
           "CREATE TRIGGER injected AFTER " +
           event + " BEGIN INSERT INTO commit_blocker VALUES (-1); END;";
}

TEST(StoreTransactions, FailedOperationsRollBackCompletely) {
    struct Case {
        const char* name;
        std::string injection;
        std::function<Result<void, StoreError>(Store&)> operation;
        const char* error;
    };
    auto save_profile = [](Store& store) { return store.save_user_profile({"u2", "new@example.com", "New"}); };
    auto enqueue = [](Store& store) { return store.enqueue_upload_job(file_job("audio.flac"), 5000).map([](auto) {}); };
    auto claim = [](Store& store) { return store.claim_next_job(5000).map([](auto) {}); };
    // A session submitted with four files, the first of which (video.mp4) is queued already.
    auto submit = [](Store& store) {
        return store.submit_session(
            {"s1", "task", std::nullopt, Os::Windows, 1, "Submitted", 900, false},
            {file_job("video.mp4"), file_job("events.jsonl"), file_job("metadata.json"), file_job("audio.flac")}, 5000);
    };
    const Case cases[] = {
        {"profile insert fails after the delete", failing_statement("INSERT ON user_profile"), save_profile,
         "sqlite error: injected failure"},
        {"profile commit fails", failing_commit("INSERT ON user_profile"), save_profile,
         "sqlite error: FOREIGN KEY constraint failed"},
        {"enqueue insert fails", failing_statement("INSERT ON upload_jobs"), enqueue, "sqlite error: injected failure"},
        {"enqueue commit fails", failing_commit("INSERT ON upload_jobs"), enqueue,
         "sqlite error: FOREIGN KEY constraint failed"},
        {"claim update fails", failing_statement("UPDATE ON upload_jobs"), claim, "sqlite error: injected failure"},
        {"claim commit fails", failing_commit("UPDATE ON upload_jobs"), claim,
         "sqlite error: FOREIGN KEY constraint failed"},
        {"submit: the third job fails", failing_statement("INSERT ON upload_jobs WHEN NEW.file_name = 'metadata.json'"),
         submit, "sqlite error: injected failure"},
        {"submit: the last job fails", failing_statement("INSERT ON upload_jobs WHEN NEW.file_name = 'audio.flac'"),
         submit, "sqlite error: injected failure"},
        {"submit: the row fails after every job", failing_statement("INSERT ON sessions"), submit,
         "sqlite error: injected failure"},
        {"submit: the commit fails", failing_commit("INSERT ON sessions"), submit,
         "sqlite error: FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto opened = Store::open(dir.db());
        ASSERT_TRUE(opened) << opened.error().text();
        Store& store = *opened;
        ASSERT_TRUE(store.save_user_profile({"u1", "old@example.com", std::nullopt}));
        ASSERT_EQ(store.enqueue_upload_job(file_job("video.mp4"), 1000).value_or(0), 1);
        ASSERT_TRUE(store.set_upload_id(1, "mpu-1", 1100));
        ASSERT_TRUE(store.record_part(1, 1, "etag-1"));

        RawDb raw(dir.db());
        const auto before = contents(raw);
        raw.exec(c.injection);

        auto result = c.operation(store);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_EQ(contents(raw), before);

        // The raw connection can write at once (it has no busy time-out), so the store holds no
        // lock; and the store can begin its next transaction, so it is not inside one.
        raw.exec("DROP TRIGGER injected; DROP TABLE IF EXISTS commit_blocker;");
        auto again = c.operation(store);
        EXPECT_TRUE(again) << again.error().text();
    }
}

TEST(StoreTransactions, WriterWaitsForALockThatIsReleased) {
    ScratchDir dir;
    auto store = Store::open(dir.db());
    ASSERT_TRUE(store);
    RawDb raw(dir.db());
    raw.exec("BEGIN IMMEDIATE; INSERT INTO settings VALUES ('held', '1');");

    vx::testing::Latch started(1);
    std::optional<std::string> error;
    std::thread writer([&] {
        started.count_down();
        auto id = store->enqueue_upload_job(file_job("video.mp4"), 1);
        if (!id) error = id.error().text();
    });
    EXPECT_TRUE(started.wait()) << "the writer thread did not start";
    std::this_thread::sleep_for(300ms);
    raw.exec("COMMIT;");
    writer.join();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(raw.value("SELECT count(*) FROM upload_jobs"), "1");
}

TEST(StoreTransactions, WriterGivesUpOnALockThatIsKeptAndRecovers) {
    ScratchDir dir;
    auto store = Store::open(dir.db());
    ASSERT_TRUE(store);
    RawDb raw(dir.db());
    raw.exec("BEGIN IMMEDIATE;");

    // The insert inside the enqueue's transaction fails once the busy time-out has passed.
    auto enqueued = store->enqueue_upload_job(file_job("video.mp4"), 1);
    ASSERT_FALSE(enqueued);
    EXPECT_EQ(enqueued.error().text(), "sqlite error: database is locked");
    EXPECT_EQ(enqueued.error().sqlite_code() & 0xff, SQLITE_BUSY);

    raw.exec("COMMIT;");
    EXPECT_EQ(store->enqueue_upload_job(file_job("video.mp4"), 2).value_or(0), 1);
    EXPECT_TRUE(store->claim_next_job(2).value());
}

}  // namespace
}  // namespace vx::store
