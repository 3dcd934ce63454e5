// The upload job queue and its stored parts. Status texts are written as SQL literals, never bound.

#include "store/connection.h"
#include "store/store.h"

#include <array>

namespace vx::store {

namespace {

constexpr const char* kClaimSelect =
    "SELECT id, session_id, file_name, key, local_path, total_bytes, part_size, upload_id, status, attempts, "
    "last_error, next_attempt_ms FROM upload_jobs WHERE status = 'pending' AND next_attempt_ms <= ?1 "
    "ORDER BY next_attempt_ms, id LIMIT 1";

// The same among one user's jobs: ?2 is "sessions/{user}/", matched against the whole key so that
// no character of a user id acts as a pattern.
constexpr const char* kClaimUserSelect =
    "SELECT id, session_id, file_name, key, local_path, total_bytes, part_size, upload_id, status, attempts, "
    "last_error, next_attempt_ms FROM upload_jobs WHERE status = 'pending' AND next_attempt_ms <= ?1 "
    "AND key = ?2 || session_id || '/' || file_name ORDER BY next_attempt_ms, id LIMIT 1";

std::string user_key_prefix(std::string_view user) { return "sessions/" + std::string(user) + "/"; }

// A status text read from `column` of a row. An unknown one fails as a column that cannot be
// converted does, like a wrong storage class: a row-read failure.
Result<JobStatus, StoreError> job_status_in(const std::string& status, int column) {
    const auto parsed = parse_job_status(status);
    if (!parsed) {
        return vx::fail(StoreError::sqlite("conversion failed for column " + std::to_string(column) + " (status): " +
                                           StoreError::corrupt("unknown upload status " + status).text()));
    }
    return *parsed;
}

Result<UploadJob, StoreError> read_job(const Row& row) {
    UploadJob job;
    job.id = VX_TRY(row.integer(0));
    job.session_id = VX_TRY(row.text(1));
    job.file_name = VX_TRY(row.text(2));
    job.key = VX_TRY(row.text(3));
    job.local_path = VX_TRY(row.text(4));
    job.total_bytes = VX_TRY(row.integer(5));
    job.part_size = VX_TRY(row.integer(6));
    job.upload_id = VX_TRY(row.optional_text(7));
    const std::string status = VX_TRY(row.text(8));
    job.attempts = VX_TRY(row.integer(9));
    job.last_error = VX_TRY(row.optional_text(10));
    job.next_attempt_ms = VX_TRY(row.integer(11));
    job.status = VX_TRY(job_status_in(status, 8));
    return job;
}

Result<std::int64_t, StoreError> read_count(const Row& row) { return row.integer(0); }

}  // namespace

namespace {

// A job that already exists for the same session and file is left exactly as it is.
Result<void, StoreError> insert_job(Connection& connection, const NewUploadJob& job, std::int64_t now_ms) {
    VX_TRY_VOID(connection.execute(
        "INSERT OR IGNORE INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, "
        "attempts, next_attempt_ms, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', 0, 0, "
        "?7, ?7)",
        {job.session_id, job.file_name, job.key, job.local_path, job.total_bytes, job.part_size, now_ms}));
    return {};
}

}  // namespace

Result<std::int64_t, StoreError> Store::enqueue_upload_job(const NewUploadJob& job, std::int64_t now_ms) {
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Deferred);
    if (!transaction) return vx::fail(std::move(transaction).error());
    VX_TRY_VOID(insert_job(*m_connection, job, now_ms));
    const std::int64_t id = VX_TRY(
        m_connection->query_one("SELECT id FROM upload_jobs WHERE session_id = ?1 AND file_name = ?2",
                                {job.session_id, job.file_name}, read_count));
    VX_TRY_VOID(transaction->commit());
    return id;
}

Result<void, StoreError> Store::submit_session(const SessionRow& row, const std::vector<NewUploadJob>& jobs,
                                               std::int64_t now_ms,
                                               const std::function<void(std::size_t)>& after_write) {
    // The write lock first: nothing of the submit waits half-way for another writer.
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Immediate);
    if (!transaction) return vx::fail(std::move(transaction).error());
    std::size_t written = 0;
    for (const NewUploadJob& job : jobs) {
        VX_TRY_VOID(insert_job(*m_connection, job, now_ms));
        if (after_write) after_write(++written);
    }
    VX_TRY_VOID(write_session_row(*m_connection, row));
    if (after_write) after_write(++written);
    return transaction->commit();
}

Result<std::optional<UploadJob>, StoreError> Store::claim_next_job(std::int64_t now_ms) {
    return claim_job(now_ms, std::nullopt);
}

Result<std::optional<UploadJob>, StoreError> Store::claim_next_job(std::int64_t now_ms, std::string_view user) {
    return claim_job(now_ms, user_key_prefix(user));
}

Result<std::optional<UploadJob>, StoreError> Store::claim_job(std::int64_t now_ms,
                                                              const std::optional<std::string>& key_prefix) {
    // The write lock is taken before the select, so no other connection can claim or change the
    // chosen row before it is marked uploading.
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Immediate);
    if (!transaction) return vx::fail(std::move(transaction).error());
    auto job = key_prefix ? VX_TRY(m_connection->query_optional(kClaimUserSelect, {now_ms, *key_prefix}, read_job))
                          : VX_TRY(m_connection->query_optional(kClaimSelect, {now_ms}, read_job));
    if (job) {
        VX_TRY_VOID(m_connection->execute(
            "UPDATE upload_jobs SET status = 'uploading', updated_at_ms = ?2 WHERE id = ?1", {job->id, now_ms}));
        job->status = JobStatus::Uploading;
    }
    VX_TRY_VOID(transaction->commit());
    return job;
}

Result<void, StoreError> Store::set_upload_id(std::int64_t job_id, std::string_view upload_id, std::int64_t now_ms) {
    VX_TRY_VOID(m_connection->execute("UPDATE upload_jobs SET upload_id = ?2, updated_at_ms = ?3 WHERE id = ?1",
                                      {job_id, upload_id, now_ms}));
    return {};
}

Result<std::vector<StoredPart>, StoreError> Store::list_parts(std::int64_t job_id) {
    return m_connection->query_rows(
        "SELECT part_number, etag FROM upload_job_parts WHERE job_id = ?1 ORDER BY part_number", {job_id},
        [](const Row& row) -> Result<StoredPart, StoreError> {
            StoredPart part;
            // Part numbers are written as unsigned 32-bit values; anything wider keeps its low bits.
            part.part_number = static_cast<std::uint32_t>(VX_TRY(row.integer(0)));
            part.etag = VX_TRY(row.text(1));
            return part;
        });
}

Result<void, StoreError> Store::record_part(std::int64_t job_id, std::uint32_t part_number, std::string_view etag) {
    VX_TRY_VOID(
        m_connection->execute("INSERT OR REPLACE INTO upload_job_parts (job_id, part_number, etag) VALUES (?1, ?2, ?3)",
                              {job_id, part_number, etag}));
    return {};
}

Result<std::optional<JobProgress>, StoreError> Store::job_progress(std::int64_t job_id) {
    return m_connection->query_optional("SELECT status, upload_id FROM upload_jobs WHERE id = ?1", {job_id},
                                        [](const Row& row) -> Result<JobProgress, StoreError> {
                                            const std::string status = VX_TRY(row.text(0));
                                            JobProgress progress;
                                            progress.status = VX_TRY(job_status_in(status, 0));
                                            progress.upload_id = VX_TRY(row.optional_text(1));
                                            return progress;
                                        });
}

Result<bool, StoreError> Store::fail_job_and_forget_upload(std::int64_t job_id, std::string_view error,
                                                           std::int64_t now_ms) {
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Immediate);
    if (!transaction) return vx::fail(std::move(transaction).error());
    const std::uint64_t changed = VX_TRY(m_connection->execute(
        "UPDATE upload_jobs SET status = 'failed', attempts = attempts + 1, last_error = ?2, upload_id = NULL, "
        "updated_at_ms = ?3 WHERE id = ?1 AND status = 'uploading'",
        {job_id, error, now_ms}));
    // A job that is no longer claimed keeps its parts: they may be another attempt's.
    if (changed == 0) return false;
    VX_TRY_VOID(m_connection->execute("DELETE FROM upload_job_parts WHERE job_id = ?1", {job_id}));
    VX_TRY_VOID(transaction->commit());
    return true;
}

namespace {

// Settings key under which the uploads of removed jobs wait for their abort (a JSON array of
// {"key", "upload_id"}).
constexpr const char* kAbandonedKey = "upload.abandoned";

Result<vx::json, StoreError> read_abandoned(Connection& connection) {
    auto text = VX_TRY(connection.query_optional("SELECT value FROM settings WHERE key = ?1", {kAbandonedKey},
                                                 [](const Row& row) { return row.text(0); }));
    if (!text) return vx::json::array();
    std::optional<vx::json> value = vx::parse_json(*text);
    // A value that is not ours to read is dropped rather than blocking every discard.
    if (!value || !value->is_array()) return vx::json::array();
    return std::move(*value);
}

}  // namespace

Result<std::uint64_t, StoreError> Store::cancel_session_jobs(std::string_view session_id) {
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Immediate);
    if (!transaction) return vx::fail(std::move(transaction).error());
    auto open_uploads = VX_TRY(m_connection->query_rows(
        "SELECT key, upload_id FROM upload_jobs WHERE session_id = ?1 AND upload_id IS NOT NULL AND "
        "status != 'uploading' ORDER BY id",
        {session_id}, [](const Row& row) -> Result<AbandonedUpload, StoreError> {
            AbandonedUpload upload;
            upload.key = VX_TRY(row.text(0));
            upload.upload_id = VX_TRY(row.text(1));
            return upload;
        }));
    if (!open_uploads.empty()) {
        vx::json noted = VX_TRY(read_abandoned(*m_connection));
        for (const AbandonedUpload& upload : open_uploads)
            noted.push_back({{"key", upload.key}, {"upload_id", upload.upload_id}});
        VX_TRY_VOID(m_connection->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                          {kAbandonedKey, vx::dump(noted)}));
    }
    // Parts first, so the removal does not depend on the connection's foreign-key setting.
    VX_TRY_VOID(m_connection->execute(
        "DELETE FROM upload_job_parts WHERE job_id IN (SELECT id FROM upload_jobs WHERE session_id = ?1)",
        {session_id}));
    const std::uint64_t removed = VX_TRY(
        m_connection->execute("DELETE FROM upload_jobs WHERE session_id = ?1", {session_id}));
    VX_TRY_VOID(transaction->commit());
    return removed;
}

Result<std::vector<AbandonedUpload>, StoreError> Store::take_abandoned_uploads() {
    return take_abandoned(std::nullopt);
}

Result<std::vector<AbandonedUpload>, StoreError> Store::take_abandoned_uploads(std::string_view user) {
    return take_abandoned(user_key_prefix(user));
}

Result<std::vector<AbandonedUpload>, StoreError> Store::take_abandoned(const std::optional<std::string>& key_prefix) {
    // Most passes find nothing; only then is the write lock taken.
    auto present = VX_TRY(m_connection->query_optional("SELECT 1 FROM settings WHERE key = ?1", {kAbandonedKey},
                                                       [](const Row& row) { return row.integer(0); }));
    if (!present) return std::vector<AbandonedUpload>{};
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Immediate);
    if (!transaction) return vx::fail(std::move(transaction).error());
    vx::json noted = VX_TRY(read_abandoned(*m_connection));
    std::vector<AbandonedUpload> out;
    vx::json kept = vx::json::array();
    for (const vx::json& item : noted) {
        if (!item.is_object()) continue;
        auto key = item.find("key");
        auto id = item.find("upload_id");
        if (key == item.end() || id == item.end() || !key->is_string() || !id->is_string()) continue;
        const std::string& text = key->get_ref<const std::string&>();
        if (key_prefix && text.rfind(*key_prefix, 0) != 0) {
            kept.push_back(item);
            continue;
        }
        out.push_back({text, id->get<std::string>()});
    }
    if (kept.empty()) {
        VX_TRY_VOID(m_connection->execute("DELETE FROM settings WHERE key = ?1", {kAbandonedKey}));
    } else {
        VX_TRY_VOID(m_connection->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                          {kAbandonedKey, vx::dump(kept)}));
    }
    VX_TRY_VOID(transaction->commit());
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>, StoreError> Store::queued_job_users() {
    // Only jobs still to be sent: the claim index finds them without reading the done and failed
    // ones, which are most of a long-used store.
    auto rows = VX_TRY(m_connection->query_rows(
        "SELECT session_id, file_name, key FROM upload_jobs WHERE status IN ('pending', 'uploading') "
        "ORDER BY session_id",
        {}, [](const Row& row) -> Result<std::array<std::string, 3>, StoreError> {
            return std::array<std::string, 3>{VX_TRY(row.text(0)), VX_TRY(row.text(1)), VX_TRY(row.text(2))};
        }));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [session, file, key] : rows) {
        if (!out.empty() && out.back().first == session) continue;
        // "sessions/{user}/{session}/{file}": the user is what lies between the two known ends.
        std::string tail = "/";
        tail.append(session).append("/").append(file);
        constexpr std::string_view head = "sessions/";
        if (key.size() < head.size() + tail.size() || key.rfind(head, 0) != 0 ||
            key.compare(key.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        out.emplace_back(session, key.substr(head.size(), key.size() - head.size() - tail.size()));
    }
    return out;
}

Result<bool, StoreError> Store::mark_job_done(std::int64_t job_id, std::int64_t now_ms) {
    const std::uint64_t changed = VX_TRY(m_connection->execute(
        "UPDATE upload_jobs SET status = 'done', last_error = NULL, updated_at_ms = ?2 WHERE id = ?1 AND "
        "status = 'uploading'",
        {job_id, now_ms}));
    return changed > 0;
}

// The outcomes of a failed attempt, each counted here in the job's attempts but the release for a
// sign-in. Which one a failure gets is the upload worker's rule (upload/retry_policy.h, which names
// the rest of a job's retry path); claim_next_job holds a rescheduled job back until its time.
Result<bool, StoreError> Store::mark_job_failed(std::int64_t job_id, std::string_view error, std::int64_t now_ms) {
    const std::uint64_t changed = VX_TRY(m_connection->execute(
        "UPDATE upload_jobs SET status = 'failed', attempts = attempts + 1, last_error = ?2, updated_at_ms = ?3 "
        "WHERE id = ?1 AND status = 'uploading'",
        {job_id, error, now_ms}));
    return changed > 0;
}

Result<bool, StoreError> Store::reschedule_job(std::int64_t job_id, std::string_view error,
                                               std::int64_t next_attempt_ms, std::int64_t now_ms) {
    const std::uint64_t changed = VX_TRY(m_connection->execute(
        "UPDATE upload_jobs SET status = 'pending', attempts = attempts + 1, last_error = ?2, next_attempt_ms = ?3, "
        "updated_at_ms = ?4 WHERE id = ?1 AND status = 'uploading'",
        {job_id, error, next_attempt_ms, now_ms}));
    return changed > 0;
}

Result<bool, StoreError> Store::release_job(std::int64_t job_id, std::string_view error, std::int64_t next_attempt_ms,
                                            std::int64_t now_ms) {
    const std::uint64_t changed = VX_TRY(m_connection->execute(
        "UPDATE upload_jobs SET status = 'pending', last_error = ?2, next_attempt_ms = ?3, updated_at_ms = ?4 "
        "WHERE id = ?1 AND status = 'uploading'",
        {job_id, error, next_attempt_ms, now_ms}));
    return changed > 0;
}

Result<std::uint64_t, StoreError> Store::requeue_interrupted_jobs(std::int64_t now_ms) {
    return m_connection->execute(
        "UPDATE upload_jobs SET status = 'pending', updated_at_ms = ?1 WHERE status = 'uploading'", {now_ms});
}

Result<std::vector<DoneFile>, StoreError> Store::done_files(std::string_view session_id) {
    return m_connection->query_rows(
        "SELECT file_name, local_path FROM upload_jobs WHERE session_id = ?1 AND +status = 'done' ORDER BY id",
        {session_id}, [](const Row& row) -> Result<DoneFile, StoreError> {
            DoneFile file;
            file.file_name = VX_TRY(row.text(0));
            file.local_path = VX_TRY(row.text(1));
            return file;
        });
}

// The user's Retry of a session (app/session_commands.cpp): its failed jobs start over.
Result<std::uint64_t, StoreError> Store::retry_failed_jobs(std::string_view session_id) {
    return m_connection->execute(
        "UPDATE upload_jobs SET status = 'pending', attempts = 0, last_error = NULL, next_attempt_ms = 0 "
        "WHERE session_id = ?1 AND +status = 'failed'",
        {session_id});
}

// "+status" keeps the status index out of the count: through it, a session's count would walk
// every failed job of every session.
Result<std::int64_t, StoreError> Store::count_failed_jobs(std::string_view session_id) {
    return m_connection->query_one("SELECT COUNT(*) FROM upload_jobs WHERE session_id = ?1 AND +status = 'failed'",
                                   {session_id}, read_count);
}

Result<std::int64_t, StoreError> Store::count_unfinished_jobs(std::string_view session_id) {
    return m_connection->query_one("SELECT COUNT(*) FROM upload_jobs WHERE session_id = ?1 AND status != 'done'",
                                   {session_id}, read_count);
}

}  // namespace vx::store
