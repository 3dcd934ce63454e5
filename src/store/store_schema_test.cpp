// Opening, creating and migrating database files.

#include "common/testing/latch.h"
#include "store/store.h"
#include "store/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <random>
#include <thread>

namespace vx::store {
namespace {

using testing::RawDb;
using testing::ScratchDir;

// Version 1 as files of that version hold it, written out here so the fixtures do not depend on
// the store's own schema text.
constexpr const char* kVersion1Fixture = R"sql(
    CREATE TABLE user_profile (id TEXT PRIMARY KEY, email TEXT NOT NULL, name TEXT);
    CREATE TABLE sessions (id TEXT PRIMARY KEY, task_instruction TEXT NOT NULL, target_app TEXT,
        os TEXT NOT NULL, created_at_ms INTEGER NOT NULL, state TEXT NOT NULL,
        duration_ms INTEGER NOT NULL DEFAULT 0, uploaded INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    INSERT INTO user_profile VALUES ('u1', 'ann@example.com', 'Ann');
    INSERT INTO sessions VALUES ('s1', 'File a report', NULL, 'windows', 1000, 'Submitted', 42, 0);
    INSERT INTO settings VALUES ('ui.theme', '"dark"');
    PRAGMA user_version = 1;
)sql";

void open_ok(const std::filesystem::path& path) {
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error().text();
}

// Columns as PRAGMA table_info gives them: cid|name|type|notnull|default|pk.
void expect_columns(RawDb& db, const std::string& table, const std::vector<std::string>& expected) {
    SCOPED_TRACE(table);
    EXPECT_EQ(db.rows("PRAGMA table_info(" + table + ")"), expected);
}

// The version-2 schema, checked object by object.
void expect_current_schema(RawDb& db) {
    EXPECT_EQ(db.user_version(), 2);
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                      "AND name != 'notes' ORDER BY name"),
              (std::vector<std::string>{"sessions", "settings", "upload_job_parts", "upload_jobs", "user_profile"}));
    expect_columns(db, "user_profile", {"0|id|TEXT|0|NULL|1", "1|email|TEXT|1|NULL|0", "2|name|TEXT|0|NULL|0"});
    expect_columns(db, "sessions",
                   {"0|id|TEXT|0|NULL|1", "1|task_instruction|TEXT|1|NULL|0", "2|target_app|TEXT|0|NULL|0",
                    "3|os|TEXT|1|NULL|0", "4|created_at_ms|INTEGER|1|NULL|0", "5|state|TEXT|1|NULL|0",
                    "6|duration_ms|INTEGER|1|0|0", "7|uploaded|INTEGER|1|0|0"});
    expect_columns(db, "settings", {"0|key|TEXT|0|NULL|1", "1|value|TEXT|1|NULL|0"});
    expect_columns(db, "upload_jobs",
                   {"0|id|INTEGER|0|NULL|1", "1|session_id|TEXT|1|NULL|0", "2|file_name|TEXT|1|NULL|0",
                    "3|key|TEXT|1|NULL|0", "4|local_path|TEXT|1|NULL|0", "5|total_bytes|INTEGER|1|NULL|0",
                    "6|part_size|INTEGER|1|NULL|0", "7|upload_id|TEXT|0|NULL|0", "8|status|TEXT|1|NULL|0",
                    "9|attempts|INTEGER|1|0|0", "10|last_error|TEXT|0|NULL|0", "11|next_attempt_ms|INTEGER|1|0|0",
                    "12|created_at_ms|INTEGER|1|NULL|0", "13|updated_at_ms|INTEGER|1|NULL|0"});
    expect_columns(db, "upload_job_parts",
                   {"0|job_id|INTEGER|1|NULL|1", "1|part_number|INTEGER|1|NULL|2", "2|etag|TEXT|1|NULL|0"});
    // Ids are never reused, even after the newest row is gone.
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'upload_jobs' AND sql LIKE '%AUTOINCREMENT%'"),
              "1");
    EXPECT_EQ(db.rows("SELECT name FROM pragma_index_info((SELECT name FROM pragma_index_list('upload_jobs') "
                      "WHERE \"unique\" = 1 AND origin = 'u'))"),
              (std::vector<std::string>{"session_id", "file_name"}));
    EXPECT_EQ(db.rows("PRAGMA foreign_key_list(upload_job_parts)"),
              (std::vector<std::string>{"0|0|upload_jobs|job_id|id|NO ACTION|CASCADE|NONE"}));
    EXPECT_EQ(db.rows("SELECT name FROM pragma_index_info('idx_upload_jobs_claim')"),
              (std::vector<std::string>{"status", "next_attempt_ms"}));
    EXPECT_EQ(db.value("SELECT tbl_name FROM sqlite_master WHERE name = 'idx_upload_jobs_claim'"), "upload_jobs");
}

// sqlite_master of a file the store created from nothing.
std::vector<std::string> reference_master() {
    ScratchDir dir;
    open_ok(dir.db());
    RawDb db(dir.db());
    return db.master();
}

std::vector<std::string> without_notes(std::vector<std::string> rows) {
    std::erase_if(rows, [](const std::string& row) { return row.find("|notes|") != std::string::npos; });
    return rows;
}

TEST(StoreSchema, NewFileIsCreatedAtTheCurrentVersion) {
    ScratchDir dir;
    ASSERT_FALSE(std::filesystem::exists(dir.db()));
    open_ok(dir.db());
    RawDb db(dir.db());
    expect_current_schema(db);
    // Defaults of SQLite, not changed by the store.
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "delete");
}

TEST(StoreSchema, VersionZeroFilesMigrateToTheCurrentSchema) {
    struct Case {
        const char* name;
        const char* setup;  // run on the file before the store opens it; null for a zero-length file
    };
    const Case cases[] = {
        {"zero-length file", nullptr},
        {"empty database", "PRAGMA user_version = 0; CREATE TABLE t(x); DROP TABLE t;"},
        {"database with a table of its own", "CREATE TABLE notes(x); INSERT INTO notes VALUES (7);"},
        {"negative version on an empty database", "PRAGMA user_version = -3;"},
    };
    const auto reference = reference_master();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.setup == nullptr) {
            std::ofstream(dir.db()).flush();
        } else {
            RawDb(dir.db()).exec(c.setup);
        }
        open_ok(dir.db());
        RawDb db(dir.db());
        expect_current_schema(db);
        EXPECT_EQ(without_notes(db.master()), reference);
        if (std::string(c.name) == "database with a table of its own") {
            EXPECT_EQ(db.value("SELECT x FROM notes"), "7");
        }
    }
}

TEST(StoreSchema, VersionOneFileGainsTheQueueAndKeepsItsRows) {
    ScratchDir dir;
    RawDb(dir.db()).exec(kVersion1Fixture);
    std::vector<std::string> version1_objects;
    {
        RawDb db(dir.db());
        version1_objects = db.master();
    }
    open_ok(dir.db());
    RawDb db(dir.db());
    expect_current_schema(db);
    // Nothing of version 1 was recreated or changed.
    auto after = db.master();
    for (const auto& row : version1_objects) EXPECT_NE(std::find(after.begin(), after.end(), row), after.end()) << row;

    auto store = Store::open(dir.db());
    ASSERT_TRUE(store);
    auto profile = store->get_user_profile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, (UserProfile{"u1", "ann@example.com", "Ann"}));
    auto sessions = store->list_sessions();
    ASSERT_TRUE(sessions) << sessions.error().text();
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ(sessions->front().duration_ms, 42);
    EXPECT_EQ(store->get_setting<std::string>(kThemeSettingKey).value(), "dark");
}

TEST(StoreSchema, CurrentAndLaterVersionsAreOpenedAsTheyAre) {
    const struct {
        const char* name;
        const char* setup;
        std::int64_t version;
    } cases[] = {
        {"version 2 made by the store", nullptr, 2},
        {"later version", "CREATE TABLE future(x); PRAGMA user_version = 9;", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.setup == nullptr)
            open_ok(dir.db());
        else
            RawDb(dir.db()).exec(c.setup);
        std::vector<std::string> before;
        {
            RawDb db(dir.db());
            before = db.master();
        }
        auto store = Store::open(dir.db());
        ASSERT_TRUE(store) << store.error().text();
        RawDb db(dir.db());
        EXPECT_EQ(db.master(), before);
        EXPECT_EQ(db.user_version(), c.version);
        // The later file lacks our tables; operations report that as it is.
        if (c.version == 9) {
            auto sessions = store->list_sessions();
            ASSERT_FALSE(sessions);
            EXPECT_EQ(sessions.error().text(), "sqlite error: no such table: sessions");
        }
    }
}

TEST(StoreSchema, NegativeVersionOnAPopulatedFileFailsAndChangesNothing) {
    ScratchDir dir;
    open_ok(dir.db());
    std::vector<std::string> before;
    {
        RawDb db(dir.db());
        db.exec("PRAGMA user_version = -1;");
        before = db.master();
    }
    auto store = Store::open(dir.db());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(store.error().text(), "sqlite error: table user_profile already exists");
    RawDb db(dir.db());
    EXPECT_EQ(db.master(), before);
    EXPECT_EQ(db.user_version(), -1);
}

TEST(StoreSchema, InterruptedMigrationLeavesAnOpenableFile) {
    // An object in the way makes one statement of a step fail, as a full disk or a crash would.
    struct Case {
        const char* name;
        const char* obstacle;
        const char* removal;
        std::int64_t version_after_failure;
        std::vector<std::string> tables_after_failure;
    };
    const Case cases[] = {
        {"failure inside the first step", "CREATE VIEW settings AS SELECT 1 AS key;", "DROP VIEW settings;", 0, {}},
        {"failure between the steps",
         "CREATE VIEW upload_job_parts AS SELECT 1 AS job_id;",
         "DROP VIEW upload_job_parts;",
         1,
         {"sessions", "settings", "user_profile"}},
    };
    const auto reference = reference_master();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        RawDb(dir.db()).exec(c.obstacle);

        auto failed = Store::open(dir.db());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), StoreError::Kind::Sqlite);
        EXPECT_NE(failed.error().text().find("already exists"), std::string::npos) << failed.error().text();
        {
            RawDb db(dir.db());
            EXPECT_EQ(db.user_version(), c.version_after_failure);
            EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                              "ORDER BY name"),
                      c.tables_after_failure);
            db.exec(c.removal);
        }

        open_ok(dir.db());
        RawDb db(dir.db());
        expect_current_schema(db);
        EXPECT_EQ(db.master(), reference);
    }
}

TEST(StoreSchema, ConnectionsOpeningANewFileTogetherAllSucceed) {
    constexpr int kThreads = 6;
    for (int round = 0; round < 5; ++round) {
        ScratchDir dir;
        vx::testing::Latch start(kThreads);
        std::vector<std::string> errors(kThreads);
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                if (!start.arrive_and_wait()) {
                    errors[i] = "the other threads never arrived";
                    return;
                }
                auto store = Store::open(dir.db());
                if (!store) errors[i] = store.error().text();
            });
        }
        for (auto& thread : threads) thread.join();
        for (const auto& error : errors) EXPECT_EQ(error, "");
        RawDb db(dir.db());
        expect_current_schema(db);
    }
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A database of the current schema with rows in every table of version 1.
void write_store_with_rows(const std::filesystem::path& path) {
    ASSERT_TRUE(Store::open(path));
    {
        RawDb db(path);
        db.exec(
            "INSERT INTO user_profile VALUES ('u1', 'ann@example.com', 'Ann');"
            "INSERT INTO sessions VALUES ('s1', 'File a report', NULL, 'linux', 1000, 'Submitted', 42, 0);"
            "INSERT INTO settings VALUES ('ui.theme', '\"dark\"');");
    }
}

// Such a database with `count` bytes from `offset` overwritten, as a failing disk or a stray
// write would leave it.
void write_damaged_store(const std::filesystem::path& path, std::size_t offset, std::size_t count) {
    write_store_with_rows(path);
    std::string bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), offset + count);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, '\xee');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What start-up tells the user rests on the condition a failure reports; none of these files may
// be changed by the attempt.
TEST(StoreSchema, AnUnusableFileSaysWhatIsWrongAndIsLeftAsItIs) {
    using Condition = StoreError::FileCondition;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        Condition expected;
        const char* cause_starts_with;
    };
    const Case cases[] = {
        {"random bytes",
         [](const std::filesystem::path& path) {
             std::mt19937 random(29);
             std::string bytes(8192, '\0');
             for (char& c : bytes) c = static_cast<char>(random());
             std::ofstream(path, std::ios::binary) << bytes;
         },
         Condition::NotADatabase, "file is not a database"},
        {"the schema page overwritten", [](const std::filesystem::path& path) { write_damaged_store(path, 100, 40); },
         Condition::Damaged, "database disk image is malformed"},
        {"a table's page overwritten",
         [](const std::filesystem::path& path) { write_damaged_store(path, 3 * 4096, 16); }, Condition::Damaged,
         "database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.make(dir.db());
        const std::string before = file_bytes(dir.db());
        auto store = Store::open(dir.db());
        std::optional<StoreError> error;
        if (!store) {
            error = store.error();
        } else if (auto readable = store->check_readable(); !readable) {
            error = readable.error();
        }
        ASSERT_TRUE(error) << "opened and read as if whole";
        EXPECT_EQ(error->file_condition(), c.expected) << error->text();
        EXPECT_EQ(error->cause().rfind(c.cause_starts_with, 0), 0u) << error->text();
        store = Store::open(dir.db());  // closes the first connection before the bytes are compared
        EXPECT_EQ(file_bytes(dir.db()), before);
    }
}

TEST(StoreSchema, AWholeFileIsReadable) {
    ScratchDir dir;
    write_store_with_rows(dir.db());
    auto store = Store::open(dir.db());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->check_readable());
}

TEST(StoreSchema, AFileOpenedForReadingOnlyIsNotWritable) {
    ScratchDir dir;
    write_store_with_rows(dir.db());
    auto writable = Store::open(dir.db());
    ASSERT_TRUE(writable);
    EXPECT_TRUE(writable->check_writable());
    // As SQLite opens a file the user may not write: for reading, without an error.
    auto read_only = Store::open("file:" + dir.db().string() + "?mode=ro");
    ASSERT_TRUE(read_only) << read_only.error().text();
    auto checked = read_only->check_writable();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().file_condition(), StoreError::FileCondition::ReadOnly);
    EXPECT_EQ(checked.error().text(), "sqlite error: attempt to write a readonly database");
}

TEST(StoreSchema, AFileLockedByAnotherProgramIsWaitedForThenReportedLocked) {
    ScratchDir dir;
    ASSERT_TRUE(Store::open(dir.db()));
    const std::string before = file_bytes(dir.db());
    RawDb other(dir.db());
    other.exec("BEGIN EXCLUSIVE");
    auto store = Store::open(dir.db());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().file_condition(), StoreError::FileCondition::Locked) << store.error().text();
    EXPECT_EQ(store.error().text(), "sqlite error: database is locked");
    other.exec("ROLLBACK");
    EXPECT_EQ(file_bytes(dir.db()), before);
    // Once the other program lets go, the same open succeeds.
    EXPECT_TRUE(Store::open(dir.db()));
}

TEST(StoreSchema, OpenFailuresAreSqliteErrors) {
    ScratchDir dir;
    const struct {
        const char* name;
        std::filesystem::path path;
    } cases[] = {
        {"missing folder", dir.path() / "missing" / "vistrel.db"},
        {"a folder", dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = Store::open(c.path);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind(), StoreError::Kind::Sqlite);
        EXPECT_EQ(store.error().text().rfind("sqlite error: ", 0), 0u) << store.error().text();
        EXPECT_EQ(store.error().file_condition(), StoreError::FileCondition::CannotOpen) << store.error().text();
    }
}

TEST(StoreSchema, NotADatabaseFails) {
    ScratchDir dir;
    std::ofstream(dir.db()) << "this is not a database file, just some text that is long enough";
    auto store = Store::open(dir.db());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text(), "sqlite error: file is not a database");
}

}  // namespace
}  // namespace vx::store
