#pragma once

// Helpers for the store's tests: a scratch folder per test and a plain SQLite connection to make
// fixture files and to look at what the store wrote, independent of the store's own code.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vx::store::testing {

class ScratchDir {
public:
    // In the system's temporary folder, or below `parent` when one is given.
    explicit ScratchDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::random_device random;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("vx-store-") + (info != nullptr ? info->name() : "test") + "-" +
                           std::to_string(random());
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        m_path = parent / name;
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path db() const { return m_path / "vistrel.db"; }

private:
    std::filesystem::path m_path;
};

// A connection of its own on the same file, without any of the store's settings.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open(reinterpret_cast<const char*>(path.u8string().c_str()), &m_db) != SQLITE_OK)
            ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(m_db);
    }
    ~RawDb() { sqlite3_close(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs statements; a failure fails the test (for fixture set-up).
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
            sqlite3_free(message);
        }
    }

    // Runs statements and gives the error text, or nothing when they succeed.
    std::optional<std::string> try_exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
        std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        return text;
    }

    // Every row of a query, each column as text ("NULL" for NULL), joined with '|'.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
            return result;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i > 0) line += '|';
                const auto* text = sqlite3_column_text(statement, i);
                line += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
            }
            result.push_back(line);
        }
        sqlite3_finalize(statement);
        return result;
    }

    std::string value(const std::string& sql) {
        auto all = rows(sql);
        if (all.empty()) {
            ADD_FAILURE() << "no row: " << sql;
            return {};
        }
        return all.front();
    }

    std::int64_t user_version() { return std::stoll(value("PRAGMA user_version")); }

    // The whole schema as sqlite_master holds it, for before/after comparisons.
    std::vector<std::string> master() {
        return rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    }

    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace vx::store::testing
