#pragma once

// Shared pieces of the upload tests: a scratch folder, a real store in it, files of known bytes
// and a log capture.

#include "common/file_path.h"
#include "common/testing/log_capture.h"
#include "common/testing/unique_temp_dir.h"
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace vx::upload::testing {

// The part size the tests plan with (5 MiB).
inline constexpr std::int64_t kPart = 5242880;

class ScratchDir {
public:
    ScratchDir() : m_path(vx::testing::make_unique_temp_dir("vx-upload")) {}
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Bytes that differ from part to part, so a part sent at the wrong offset shows.
inline std::string pattern_bytes(std::size_t n, std::uint32_t seed = 1) {
    std::string out(n, '\0');
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < n; i += 4) {
        std::uint32_t v = gen();
        for (std::size_t j = 0; j < 4 && i + j < n; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
    }
    return out;
}

inline std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline vx::store::Store open_store(const std::filesystem::path& path) {
    auto store = vx::store::Store::open(path);
    if (!store) throw std::runtime_error(store.error().text());
    return std::move(*store);
}

// A direct read of one job's columns, to see what the store holds without going through the
// operations under test.
struct JobRow {
    std::string status;
    std::int64_t attempts = 0;
    std::optional<std::string> upload_id;
    std::optional<std::string> last_error;
    std::int64_t next_attempt_ms = 0;
    int parts = 0;
};

inline JobRow read_job(const std::filesystem::path& db, std::int64_t id) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(vx::path_to_utf8(db).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(raw, 5000);
    JobRow row;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT status, attempts, upload_id, last_error, next_attempt_ms, "
                       "(SELECT COUNT(*) FROM upload_job_parts WHERE job_id = ?1) FROM upload_jobs WHERE id = ?1",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW) {
        row.status = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        row.attempts = sqlite3_column_int64(st, 1);
        if (sqlite3_column_type(st, 2) != SQLITE_NULL)
            row.upload_id = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        if (sqlite3_column_type(st, 3) != SQLITE_NULL)
            row.last_error = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        row.next_attempt_ms = sqlite3_column_int64(st, 4);
        row.parts = sqlite3_column_int(st, 5);
    }
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return row;
}

using vx::testing::LogCapture;

}  // namespace vx::upload::testing
