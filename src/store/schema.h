#pragma once

// The schema, one batch per version. Table and column names and the column order are part of the
// file format. Each batch ends by raising user_version.

namespace vx::store::schema {

inline constexpr const char* kVersion1 =
    "CREATE TABLE user_profile ("
    " id TEXT PRIMARY KEY,"
    " email TEXT NOT NULL,"
    " name TEXT"
    ");"
    "CREATE TABLE sessions ("
    " id TEXT PRIMARY KEY,"
    " task_instruction TEXT NOT NULL,"
    " target_app TEXT,"
    " os TEXT NOT NULL,"
    " created_at_ms INTEGER NOT NULL,"
    " state TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL DEFAULT 0,"
    " uploaded INTEGER NOT NULL DEFAULT 0"
    ");"
    "CREATE TABLE settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL"
    ");"
    "PRAGMA user_version = 1;";

inline constexpr const char* kVersion2 =
    "CREATE TABLE upload_jobs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " local_path TEXT NOT NULL,"
    " total_bytes INTEGER NOT NULL,"
    " part_size INTEGER NOT NULL,"
    " upload_id TEXT,"
    " status TEXT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " last_error TEXT,"
    " next_attempt_ms INTEGER NOT NULL DEFAULT 0,"
    " created_at_ms INTEGER NOT NULL,"
    " updated_at_ms INTEGER NOT NULL,"
    " UNIQUE(session_id, file_name)"
    ");"
    "CREATE TABLE upload_job_parts ("
    " job_id INTEGER NOT NULL REFERENCES upload_jobs(id) ON DELETE CASCADE,"
    " part_number INTEGER NOT NULL,"
    " etag TEXT NOT NULL,"
    " PRIMARY KEY (job_id, part_number)"
    ");"
    "CREATE INDEX idx_upload_jobs_claim ON upload_jobs(status, next_attempt_ms);"
    "PRAGMA user_version = 2;";

}  // namespace vx::store::schema
