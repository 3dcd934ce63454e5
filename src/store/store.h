#pragma once

// The session store: one connection to the SQLite database "vistrel.db".
//
// Thread rules: a Store has no lock of its own. It may be moved to another thread but must be
// used by one thread at a time. Several Stores (the recorder's, one per command call, the upload
// worker's) may be open on the same file at once; they coordinate only through SQLite's file
// locking with a busy time-out of 5000 ms, so any call may block that long while another
// connection writes. Every call runs synchronously on the calling thread.
//
// Every call leaves the connection outside any transaction, whether it succeeds or fails.

#include "common/json.h"
#include "common/result.h"
#include "store/session_row.h"
#include "store/store_error.h"
#include "store/upload_job.h"
#include "store/user_profile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::store {

// The settings key of the colour theme; its value is the theme key as a JSON string.
inline constexpr std::string_view kThemeSettingKey = "ui.theme";

// The schema version this build creates and migrates to.
inline constexpr int kSchemaVersion = 2;

// How long a call waits for a lock another connection holds before it fails as locked.
inline constexpr int kBusyTimeoutMs = 5000;

class Connection;

class Store {
public:
    // Opens (creating when missing) the database at `path`, turns on foreign keys, sets the busy
    // time-out and brings the schema to version 2. A later version is opened as it is.
    [[nodiscard]] static Result<Store, StoreError> open(const std::filesystem::path& path);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Closes the connection.
    ~Store();

    // The connection's journal and synchronous modes as SQLite reports them. The store sets
    // neither: every connection keeps SQLite's defaults ("delete" and its compiled-in level).
    struct JournalSettings {
        std::string journal_mode;
        std::int64_t synchronous = 0;
    };
    [[nodiscard]] Result<JournalSettings, StoreError> journal_settings();

    // Reads every page of the file as SQLite's quick check does (the schema, every table and
    // index) and changes nothing. A damaged file fails as Damaged, naming SQLite's first finding.
    // Its cost grows with the file: meant for start-up, not for every call.
    [[nodiscard]] Result<void, StoreError> check_readable();

    // Fails as ReadOnly when SQLite could open the file for reading only (a file this user may not
    // write): the open itself succeeds then, and every write would fail later.
    [[nodiscard]] Result<void, StoreError> check_writable() const;

    // --- User profile -------------------------------------------------------------------------

    // The stored profile; nothing when none was saved.
    [[nodiscard]] Result<std::optional<UserProfile>, StoreError> get_user_profile();
    // Replaces the stored profile in one transaction: readers see the old one or the new one.
    [[nodiscard]] Result<void, StoreError> save_user_profile(const UserProfile& profile);
    // The same, for a sign-in that replaces `outgoing_user`'s: every session not yet submitted
    // ("Recording", "Stopped" or "Reviewing") whose user is not recorded yet is recorded as
    // `outgoing_user`'s first, in the same transaction, so a later submit files it under the user
    // it was recorded by. No user is recorded when `outgoing_user` is nothing.
    [[nodiscard]] Result<void, StoreError> save_user_profile(const UserProfile& profile,
                                                             const std::optional<std::string>& outgoing_user);
    // Who a session belongs to, read in one step: the user recorded for it (a sign-in of another
    // user came while it was not yet submitted), and the stored profile's id.
    struct SessionUser {
        std::optional<std::string> recorded;
        std::optional<std::string> stored_profile;
    };
    [[nodiscard]] Result<SessionUser, StoreError> session_user(std::string_view session_id);

    // --- Sessions -----------------------------------------------------------------------------

    // Writes the whole row, replacing any row with the same id.
    [[nodiscard]] Result<void, StoreError> upsert_session(const SessionRow& row);
    // Every session, newest first. One stored `os` text that names no known system fails the
    // whole call with the Corrupt error "unknown os <text>".
    [[nodiscard]] Result<std::vector<SessionRow>, StoreError> list_sessions();
    // The same rows and order, each with its job counts, in one pass over the sessions and one over
    // the jobs (never a count per session), so the cost follows what the store holds, not sessions
    // times jobs. The same Corrupt error for an unknown `os`.
    [[nodiscard]] Result<std::vector<SessionUploads>, StoreError> list_sessions_with_uploads();
    // Sets `uploaded`; an unknown id changes nothing and succeeds.
    [[nodiscard]] Result<void, StoreError> mark_session_uploaded(std::string_view session_id);
    // Sets `uploaded` only when the session's row reads "Submitted", it has jobs and every one of
    // them is done, in one statement; true when the row is marked (now or before).
    [[nodiscard]] Result<bool, StoreError> mark_session_uploaded_if_complete(std::string_view session_id);
    // Submits a session in one step: writes its row (as given; the caller sets the state it is
    // submitted in) and queues every one of `jobs`, all in one transaction, so that after a
    // failure or a crash at any point either all of it is stored or none of it. A job already
    // queued for the same session and file is kept exactly as it is. `after_write`, when given,
    // is called inside the transaction after each statement (the jobs, then the row), with how
    // many have been written; tests stop the program there.
    [[nodiscard]] Result<void, StoreError> submit_session(const SessionRow& row, const std::vector<NewUploadJob>& jobs,
                                                          std::int64_t now_ms,
                                                          const std::function<void(std::size_t)>& after_write = {});

    // --- Settings -----------------------------------------------------------------------------

    // The stored value of `key` as its JSON text; nothing when the key has no row.
    [[nodiscard]] Result<std::optional<std::string>, StoreError> get_setting_text(std::string_view key);
    // The stored value decoded from JSON as a T (std::string for the theme). A stored text that
    // is not JSON, or not a T, is a Serialization error with the JSON reader's message.
    template <class T>
    [[nodiscard]] Result<std::optional<T>, StoreError> get_setting(std::string_view key);
    // Stores `value` encoded as JSON text under `key`, replacing an earlier value.
    [[nodiscard]] Result<void, StoreError> set_setting(std::string_view key, const vx::json& value);

    // --- Upload jobs --------------------------------------------------------------------------
    // Times are wall-clock milliseconds since the Unix epoch passed in by the caller.

    // Queues a pending job and returns its id. Idempotent per (session_id, file_name): when that
    // job exists already, it is left exactly as it is and its id is returned.
    [[nodiscard]] Result<std::int64_t, StoreError> enqueue_upload_job(const NewUploadJob& job, std::int64_t now_ms);
    // Takes the due pending job with the smallest next_attempt_ms (then the smallest id), marks it
    // uploading and returns it; nothing when no job is due. Holds the write lock from the select
    // to the update, so two connections never claim the same job.
    [[nodiscard]] Result<std::optional<UploadJob>, StoreError> claim_next_job(std::int64_t now_ms);
    // The same among the jobs of one user only: those whose key begins "sessions/{user}/". The
    // other users' jobs are not looked at, so they keep their attempts and due times.
    [[nodiscard]] Result<std::optional<UploadJob>, StoreError> claim_next_job(std::int64_t now_ms,
                                                                              std::string_view user);
    [[nodiscard]] Result<void, StoreError> set_upload_id(std::int64_t job_id, std::string_view upload_id,
                                                         std::int64_t now_ms);
    // The job's accepted parts in ascending part-number order.
    [[nodiscard]] Result<std::vector<StoredPart>, StoreError> list_parts(std::int64_t job_id);
    // Records (or replaces) a part's ETag. Fails for a job that does not exist.
    [[nodiscard]] Result<void, StoreError> record_part(std::int64_t job_id, std::uint32_t part_number,
                                                       std::string_view etag);
    // The job's status and upload id as stored now; nothing when the job no longer exists (its
    // session was discarded).
    [[nodiscard]] Result<std::optional<JobProgress>, StoreError> job_progress(std::int64_t job_id);
    // Gives the job up after its multipart upload was aborted: marks it failed (one more attempt,
    // the error kept) and forgets the upload id and the stored parts, all in one transaction, so
    // a user's retry starts a fresh upload and never sees a half-cleared job. Only while the job
    // is still claimed (uploading); false, changing nothing, otherwise.
    [[nodiscard]] Result<bool, StoreError> fail_job_and_forget_upload(std::int64_t job_id, std::string_view error,
                                                                      std::int64_t now_ms);
    // Removes every job of a discarded session with its stored parts, in one transaction; returns
    // how many jobs there were. A job being uploaded is seen gone by the worker before its next
    // part (and aborts its upload itself); the multipart uploads of the others are noted, in the
    // same transaction, for the worker to abort.
    [[nodiscard]] Result<std::uint64_t, StoreError> cancel_session_jobs(std::string_view session_id);
    // Takes (and forgets) the noted uploads of removed jobs.
    [[nodiscard]] Result<std::vector<AbandonedUpload>, StoreError> take_abandoned_uploads();
    // The same for one user's keys only; the others' stay noted.
    [[nodiscard]] Result<std::vector<AbandonedUpload>, StoreError> take_abandoned_uploads(std::string_view user);
    // The user in the keys of each session's jobs still to be sent (pending or uploading), one entry
    // per session that has any.
    [[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>, StoreError> queued_job_users();
    // The next three record the outcome of a claim: they change the job only while it is still
    // the claimed one (status uploading), so no writer can turn a done job back. Each gives true
    // when it changed the job, false when it changed nothing (an unknown id, or a job no longer
    // uploading).
    [[nodiscard]] Result<bool, StoreError> mark_job_done(std::int64_t job_id, std::int64_t now_ms);
    // Counts a failed attempt and gives the job up until the user retries it.
    [[nodiscard]] Result<bool, StoreError> mark_job_failed(std::int64_t job_id, std::string_view error,
                                                           std::int64_t now_ms);
    // Counts a failed attempt and puts the job back in the queue, due at `next_attempt_ms`.
    [[nodiscard]] Result<bool, StoreError> reschedule_job(std::int64_t job_id, std::string_view error,
                                                          std::int64_t next_attempt_ms, std::int64_t now_ms);
    // Puts the claimed job back in the queue, due at `next_attempt_ms`, without counting the
    // attempt (one that could not have succeeded, such as one made without a usable token).
    [[nodiscard]] Result<bool, StoreError> release_job(std::int64_t job_id, std::string_view error,
                                                       std::int64_t next_attempt_ms, std::int64_t now_ms);
    // Puts every uploading job back to pending (attempts and due time kept); returns how many. It
    // touches only uploading jobs: a done or failed job is never moved.
    [[nodiscard]] Result<std::uint64_t, StoreError> requeue_interrupted_jobs(std::int64_t now_ms);
    // The session's done files in the order they were enqueued.
    [[nodiscard]] Result<std::vector<DoneFile>, StoreError> done_files(std::string_view session_id);
    // Returns the session's failed jobs to pending with attempts, error and due time reset;
    // returns how many.
    [[nodiscard]] Result<std::uint64_t, StoreError> retry_failed_jobs(std::string_view session_id);
    [[nodiscard]] Result<std::int64_t, StoreError> count_failed_jobs(std::string_view session_id);
    // Pending, uploading and failed jobs of the session.
    [[nodiscard]] Result<std::int64_t, StoreError> count_unfinished_jobs(std::string_view session_id);

private:
    Result<std::optional<UploadJob>, StoreError> claim_job(std::int64_t now_ms,
                                                           const std::optional<std::string>& key_prefix);
    Result<std::vector<AbandonedUpload>, StoreError> take_abandoned(const std::optional<std::string>& key_prefix);
    explicit Store(std::unique_ptr<Connection> connection);

    static Result<vx::json, StoreError> decode_setting(const std::string& text);

    std::unique_ptr<Connection> m_connection;
};

template <class T>
Result<std::optional<T>, StoreError> Store::get_setting(std::string_view key) {
    auto text = get_setting_text(key);
    if (!text) return vx::fail(std::move(text).error());
    if (!*text) return std::optional<T>();
    auto value = decode_setting(**text);
    if (!value) return vx::fail(std::move(value).error());
    try {
        return std::optional<T>(value->template get<T>());
    } catch (const vx::json::exception& error) {
        return vx::fail(StoreError::serialization(error.what()));
    }
}

}  // namespace vx::store
