// Sessions, the user profile, the settings, and the texts of the store's errors.

#include "store/session_queries.h"
#include "store/store.h"
#include "store/test_support.h"

#include <gtest/gtest.h>

namespace vx::store {
namespace {

using testing::RawDb;
using testing::ScratchDir;

class StoreRecords : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Store::open(dir.db());
        ASSERT_TRUE(opened) << opened.error().text();
        store.emplace(std::move(opened).value());
    }

    ScratchDir dir;
    std::optional<Store> store;
    RawDb raw{dir.db()};
};

SessionRow session(std::string id, std::int64_t created_at_ms) {
    SessionRow row;
    row.id = std::move(id);
    row.task_instruction = "Book a flight";
    row.os = Os::Linux;
    row.created_at_ms = created_at_ms;
    row.state = "Recording";
    return row;
}

TEST(StoreErrorText, EachKindHasItsPrefix) {
    EXPECT_EQ(StoreError::sqlite("database is locked", 5).text(), "sqlite error: database is locked");
    EXPECT_EQ(StoreError::serialization("bad json").text(), "serialization error: bad json");
    EXPECT_EQ(StoreError::corrupt("unknown os Windows").text(), "corrupt data: unknown os Windows");
}

TEST(StoreTexts, OsAndStatusTextsAreExact) {
    for (Os os : {Os::MacOs, Os::Windows, Os::Linux}) EXPECT_EQ(parse_os(os_text(os)), os);
    for (const char* text : {"Windows", "LINUX", " linux", "", "win"}) EXPECT_FALSE(parse_os(text)) << text;
    for (JobStatus status : {JobStatus::Pending, JobStatus::Uploading, JobStatus::Done, JobStatus::Failed})
        EXPECT_EQ(parse_job_status(job_status_text(status)), status);
    for (const char* text : {"Pending", "done ", "cancelled", ""}) EXPECT_FALSE(parse_job_status(text)) << text;
    EXPECT_EQ(session_state_name(SessionState::Submitted), "Submitted");
    EXPECT_EQ(parse_session_state("Discarded"), SessionState::Discarded);
    EXPECT_FALSE(parse_session_state("discarded"));
}

TEST(UserProfileJson, CompactWithNameLeftOutWhenAbsent) {
    const struct {
        UserProfile profile;
        const char* body;
    } cases[] = {
        {{"u1", "ann@example.com", "Ann"}, R"({"id":"u1","email":"ann@example.com","name":"Ann"})"},
        {{"u1", "", std::nullopt}, R"({"id":"u1","email":""})"},
        {{"u\"2", "b@c.d", "Zoë \\ \n"}, "{\"id\":\"u\\\"2\",\"email\":\"b@c.d\",\"name\":\"Zo\xC3\xAB \\\\ \\n\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(user_profile_body(c.profile), c.body);
}

TEST_F(StoreRecords, ProfileIsReplacedAndReadBack) {
    EXPECT_EQ(store->get_user_profile().value(), std::nullopt);

    ASSERT_TRUE(store->save_user_profile({"u1", "ann@example.com", "Ann"}));
    ASSERT_TRUE(store->save_user_profile({"u2", "bob@example.com", std::nullopt}));
    EXPECT_EQ(raw.rows("SELECT id, email, name FROM user_profile"),
              std::vector<std::string>{"u2|bob@example.com|NULL"});
    EXPECT_EQ(raw.value("SELECT typeof(name) FROM user_profile"), "null");
    EXPECT_EQ(store->get_user_profile().value(), (UserProfile{"u2", "bob@example.com", std::nullopt}));
}

// A sign-in that replaces another user's keeps, in the same step, whose each session not yet
// submitted is; a user kept before stays, and a session already submitted or discarded gets none.
TEST_F(StoreRecords, ASignInKeepsTheOutgoingUserOfSessionsNotYetSubmitted) {
    for (const char* state : {"Recording", "Stopped", "Reviewing", "Submitted", "Discarded"})
        ASSERT_TRUE(store->upsert_session({state, "t", std::nullopt, Os::Linux, 1, state, 0, false}));
    auto users = [&] {
        std::vector<std::string> out;
        for (const char* id : {"Recording", "Stopped", "Reviewing", "Submitted", "Discarded", "unknown"}) {
            auto user = store->session_user(id).value();
            out.push_back(std::string(id) + "=" + user.recorded.value_or("-") + "/" +
                          user.stored_profile.value_or("-"));
        }
        return out;
    };
    ASSERT_TRUE(store->save_user_profile({"A", "a@x", std::nullopt}, std::nullopt));
    EXPECT_EQ(users(), (std::vector<std::string>{"Recording=-/A", "Stopped=-/A", "Reviewing=-/A", "Submitted=-/A",
                                                 "Discarded=-/A", "unknown=-/A"}));
    ASSERT_TRUE(store->save_user_profile({"B", "b@x", std::nullopt}, std::string("A")));
    ASSERT_TRUE(store->upsert_session({"Later", "t", std::nullopt, Os::Linux, 1, "Stopped", 0, false}));
    ASSERT_TRUE(store->save_user_profile({"C", "c@x", std::nullopt}, std::string("B")));
    EXPECT_EQ(users(), (std::vector<std::string>{"Recording=A/C", "Stopped=A/C", "Reviewing=A/C", "Submitted=-/C",
                                                 "Discarded=-/C", "unknown=-/C"}));
    EXPECT_EQ(store->session_user("Later").value().recorded, "B");

    raw.exec("UPDATE settings SET value = '7' WHERE key = 'session_user:Stopped'");
    EXPECT_EQ(store->session_user("Stopped").error().text(), "corrupt data: unreadable user of session Stopped");
}

TEST_F(StoreRecords, SessionsAreUpsertedAndListedNewestFirst) {
    EXPECT_TRUE(store->list_sessions().value().empty());

    SessionRow first = session("a", 100);
    first.target_app = "firefox";
    first.os = Os::MacOs;
    ASSERT_TRUE(store->upsert_session(first));
    SessionRow second = session("b", 300);
    ASSERT_TRUE(store->upsert_session(second));
    SessionRow tie = session("c", 100);
    ASSERT_TRUE(store->upsert_session(tie));

    // The whole row is replaced: the earlier target_app does not survive.
    SessionRow rewritten = session("a", 200);
    rewritten.state = "Stopped";
    rewritten.duration_ms = 5000;
    rewritten.os = Os::Windows;
    ASSERT_TRUE(store->upsert_session(rewritten));
    EXPECT_EQ(raw.rows("SELECT id, target_app, os, state, duration_ms, uploaded FROM sessions WHERE id = 'a'"),
              std::vector<std::string>{"a|NULL|windows|Stopped|5000|0"});

    auto listed = store->list_sessions();
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(*listed, (std::vector<SessionRow>{second, rewritten, tie}));
}

TEST_F(StoreRecords, SessionsWithUploadsCountEachSessionsOwnJobs) {
    struct Case {
        const char* id;
        std::int64_t created_at_ms;
        bool uploaded;
        std::vector<const char*> jobs;  // statuses
        std::int64_t failed;
        std::int64_t unfinished;
    };
    const Case cases[] = {
        {"none", 100, false, {}, 0, 0},
        {"all-done", 200, true, {"done", "done"}, 0, 0},
        {"mixed", 300, false, {"failed", "pending", "pending", "done"}, 1, 3},
        {"failing", 400, false, {"failed", "failed", "uploading"}, 2, 3},
        {"uploaded-with-failed", 500, true, {"failed"}, 1, 1},  // counted as stored; the commands skip it
        {"pending", 600, false, {"pending"}, 0, 1},
    };
    std::vector<SessionUploads> expected;
    for (const Case& c : cases) {
        SessionRow row = session(c.id, c.created_at_ms);
        row.uploaded = c.uploaded;
        ASSERT_TRUE(store->upsert_session(row));
        int n = 0;
        for (const char* status : c.jobs)
            raw.exec(std::string("INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, "
                                 "part_size, status, created_at_ms, updated_at_ms) VALUES ('") +
                     c.id + "', 'f" + std::to_string(n++) + "', 'k', 'p', 1, 1, '" + status + "', 1, 1)");
        expected.insert(expected.begin(), SessionUploads{row, c.failed, c.unfinished});
    }
    // Jobs of a session with no row count nowhere.
    raw.exec(
        "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, "
        "created_at_ms, updated_at_ms) VALUES ('gone', 'f', 'k', 'p', 1, 1, 'failed', 1, 1)");

    auto listed = store->list_sessions_with_uploads();
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(*listed, expected);

    raw.exec("UPDATE sessions SET os = 'plan9' WHERE id = 'mixed'");
    auto corrupt = store->list_sessions_with_uploads();
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().text(), "corrupt data: unknown os plan9");
}

// The list is answered every few seconds over every session: its plan reads the jobs once, as one
// grouped pass, never once per session (and never through the status index, whose failed jobs a
// per-session count would walk for every session).
TEST_F(StoreRecords, SessionsWithUploadsReadTheJobsOnce) {
    const std::vector<std::string> plan = raw.rows(std::string("EXPLAIN QUERY PLAN ") + queries::kSessionsWithUploads);
    std::string text;
    int job_reads = 0;
    for (const std::string& line : plan) {
        text += line + "\n";
        if (line.find("upload_jobs") != std::string::npos) ++job_reads;
    }
    EXPECT_EQ(job_reads, 1) << text;
    EXPECT_EQ(text.find("CORRELATED"), std::string::npos) << text;
    EXPECT_EQ(text.find("idx_upload_jobs_claim"), std::string::npos) << text;
    EXPECT_NE(text.find("SCAN upload_jobs"), std::string::npos) << text;
}

TEST_F(StoreRecords, MarkSessionUploaded) {
    ASSERT_TRUE(store->upsert_session(session("a", 1)));
    ASSERT_TRUE(store->mark_session_uploaded("a"));
    ASSERT_TRUE(store->mark_session_uploaded("no-such-session"));
    EXPECT_EQ(raw.rows("SELECT id, uploaded FROM sessions"), std::vector<std::string>{"a|1"});
    EXPECT_TRUE(store->list_sessions().value().at(0).uploaded);
}

TEST_F(StoreRecords, StoredSessionValuesAreReadStrictly) {
    struct Case {
        const char* name;
        const char* values;  // the row, as SQL values in column order
        const char* error;   // nothing: the row reads fine
        bool uploaded = false;
    };
    const Case cases[] = {
        {"uploaded 2 reads as uploaded", "'x', 't', NULL, 'linux', 1, 'Stopped', 0, 2", nullptr, true},
        {"os with a capital letter", "'x', 't', NULL, 'Windows', 1, 'Stopped', 0, 0",
         "corrupt data: unknown os Windows"},
        {"os with white space", "'x', 't', NULL, 'linux ', 1, 'Stopped', 0, 0", "corrupt data: unknown os linux "},
        {"text where an integer is required", "'x', 't', NULL, 'linux', 'soon', 'Stopped', 0, 0",
         "sqlite error: invalid column type Text at index 4, name created_at_ms"},
        {"real where an integer is required", "'x', 't', NULL, 'linux', 1, 'Stopped', 1.5, 0",
         "sqlite error: invalid column type Real at index 6, name duration_ms"},
        {"blob where an optional text is allowed", "'x', 't', x'01', 'linux', 1, 'Stopped', 0, 0",
         "sqlite error: invalid column type Blob at index 2, name target_app"},
        {"blob where a text is required", "'x', x'00ff', NULL, 'linux', 1, 'Stopped', 0, 0",
         "sqlite error: invalid column type Blob at index 1, name task_instruction"},
        {"text that is not UTF-8", "'x', CAST(x'41ff' AS TEXT), NULL, 'linux', 1, 'Stopped', 0, 0",
         "sqlite error: invalid UTF-8 in column 1"},
        // A row fails on its first bad column, before its os is looked at.
        {"bad column and bad os", "'x', 't', NULL, 'Windows', 'soon', 'Stopped', 0, 0",
         "sqlite error: invalid column type Text at index 4, name created_at_ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw.exec("DELETE FROM sessions;");
        ASSERT_TRUE(store->upsert_session(session("good", 50)));
        raw.exec(std::string("INSERT INTO sessions VALUES (") + c.values + ");");

        auto listed = store->list_sessions();
        if (c.error == nullptr) {
            ASSERT_TRUE(listed) << listed.error().text();
            ASSERT_EQ(listed->size(), 2u);
            EXPECT_EQ(listed->back().id, "x");
            EXPECT_EQ(listed->back().uploaded, c.uploaded);
        } else {
            // One bad row fails the whole list.
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error().text(), c.error);
        }
    }
}

TEST_F(StoreRecords, SettingsHoldJsonText) {
    EXPECT_EQ(store->get_setting<std::string>(kThemeSettingKey).value(), std::nullopt);

    ASSERT_TRUE(store->set_setting(kThemeSettingKey, "dark"));
    EXPECT_EQ(raw.value("SELECT value FROM settings WHERE key = 'ui.theme'"), "\"dark\"");
    EXPECT_EQ(store->get_setting<std::string>(kThemeSettingKey).value(), "dark");
    ASSERT_TRUE(store->set_setting(kThemeSettingKey, "cream"));
    EXPECT_EQ(raw.value("SELECT count(*) FROM settings"), "1");
    EXPECT_EQ(store->get_setting_text(kThemeSettingKey).value(), "\"cream\"");

    // A key with SQL in it is only ever a bound value.
    const std::string odd_key = "x'); DROP TABLE settings; --";
    ASSERT_TRUE(store->set_setting(odd_key, vx::json{{"a", 1}}));
    EXPECT_EQ(store->get_setting<vx::json>(odd_key).value(), (vx::json{{"a", 1}}));
}

TEST_F(StoreRecords, StoredSettingTextsAreDecoded) {
    struct Case {
        const char* stored;
        std::optional<std::string> value;
        const char* error_start;
    };
    const Case cases[] = {
        {"  \"cream\"\n", "cream", nullptr},
        {"\"blue\"", "blue", nullptr},  // any string; the page decides what it means
        {"dark", std::nullopt, "serialization error: [json.exception.parse_error.101]"},
        {"", std::nullopt, "serialization error: [json.exception.parse_error.101]"},
        {"42", std::nullopt, "serialization error: [json.exception.type_error.302] type must be string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        raw.exec("DELETE FROM settings;");
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw.get(), "INSERT INTO settings VALUES ('ui.theme', ?1)", -1, &insert, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(insert, 1, c.stored, -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);

        auto value = store->get_setting<std::string>(kThemeSettingKey);
        if (c.error_start == nullptr) {
            ASSERT_TRUE(value) << value.error().text();
            EXPECT_EQ(*value, c.value);
        } else {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error().kind(), StoreError::Kind::Serialization);
            EXPECT_EQ(value.error().text().rfind(c.error_start, 0), 0u) << value.error().text();
        }
    }
}

}  // namespace
}  // namespace vx::store
