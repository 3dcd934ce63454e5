// Sessions and the user profile.

#include "store/connection.h"
#include "store/session_queries.h"
#include "store/store.h"

namespace vx::store {

namespace {

Result<UserProfile, StoreError> read_profile(const Row& row) {
    UserProfile profile;
    profile.id = VX_TRY(row.text(0));
    profile.email = VX_TRY(row.text(1));
    profile.name = VX_TRY(row.optional_text(2));
    return profile;
}

Result<SessionRow, StoreError> read_session(const Row& row) {
    SessionRow session;
    session.id = VX_TRY(row.text(0));
    session.task_instruction = VX_TRY(row.text(1));
    session.target_app = VX_TRY(row.optional_text(2));
    const std::string os = VX_TRY(row.text(3));
    session.created_at_ms = VX_TRY(row.integer(4));
    session.state = VX_TRY(row.text(5));
    session.duration_ms = VX_TRY(row.integer(6));
    session.uploaded = VX_TRY(row.integer(7)) != 0;
    const auto parsed = parse_os(os);
    if (!parsed) return vx::fail(StoreError::corrupt("unknown os " + os));
    session.os = *parsed;
    return session;
}

}  // namespace

Result<std::optional<UserProfile>, StoreError> Store::get_user_profile() {
    return m_connection->query_optional("SELECT id, email, name FROM user_profile LIMIT 1", {}, read_profile);
}

Result<void, StoreError> Store::save_user_profile(const UserProfile& profile) {
    return save_user_profile(profile, std::nullopt);
}

namespace {

// The settings key under which a session's user is kept, once a sign-in of another user has come
// before the session was submitted. Its value is the user id as a JSON text.
std::string session_user_key(std::string_view session_id) { return "session_user:" + std::string(session_id); }

}  // namespace

Result<void, StoreError> Store::save_user_profile(const UserProfile& profile,
                                                  const std::optional<std::string>& outgoing_user) {
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Immediate);
    if (!transaction) return vx::fail(std::move(transaction).error());
    if (outgoing_user) {
        VX_TRY_VOID(m_connection->execute(
            "INSERT OR IGNORE INTO settings (key, value) SELECT 'session_user:' || id, ?1 FROM sessions WHERE "
            "state IN ('Recording', 'Stopped', 'Reviewing') AND uploaded = 0",
            {vx::dump(vx::json(*outgoing_user))}));
    }
    VX_TRY_VOID(m_connection->execute("DELETE FROM user_profile"));
    VX_TRY_VOID(m_connection->execute("INSERT INTO user_profile (id, email, name) VALUES (?1, ?2, ?3)",
                                      {profile.id, profile.email, profile.name}));
    return transaction->commit();
}

Result<Store::SessionUser, StoreError> Store::session_user(std::string_view session_id) {
    // One read transaction: a sign-in records the user and replaces the profile in one step, so
    // the two are seen both before it or both after it.
    auto transaction = Transaction::begin(*m_connection, Transaction::Mode::Deferred);
    if (!transaction) return vx::fail(std::move(transaction).error());
    SessionUser user;
    auto recorded = VX_TRY(m_connection->query_optional("SELECT value FROM settings WHERE key = ?1",
                                                        {session_user_key(session_id)},
                                                        [](const Row& row) { return row.text(0); }));
    if (recorded) {
        std::optional<vx::json> value = vx::parse_json(*recorded);
        if (!value || !value->is_string())
            return vx::fail(StoreError::corrupt("unreadable user of session " + std::string(session_id)));
        user.recorded = value->get<std::string>();
    }
    auto profile = VX_TRY(get_user_profile());
    if (profile) user.stored_profile = profile->id;
    VX_TRY_VOID(transaction->commit());
    return user;
}

Result<void, StoreError> write_session_row(Connection& connection, const SessionRow& row) {
    VX_TRY_VOID(connection.execute(
        "INSERT OR REPLACE INTO sessions (id, task_instruction, target_app, os, created_at_ms, state, duration_ms, "
        "uploaded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {row.id, row.task_instruction, row.target_app, os_text(row.os), row.created_at_ms, row.state, row.duration_ms,
         row.uploaded ? 1 : 0}));
    return {};
}

Result<void, StoreError> Store::upsert_session(const SessionRow& row) { return write_session_row(*m_connection, row); }

Result<std::vector<SessionRow>, StoreError> Store::list_sessions() {
    return m_connection->query_rows(
        "SELECT id, task_instruction, target_app, os, created_at_ms, state, duration_ms, uploaded FROM sessions "
        "ORDER BY created_at_ms DESC",
        {}, read_session);
}

Result<std::vector<SessionUploads>, StoreError> Store::list_sessions_with_uploads() {
    return m_connection->query_rows(queries::kSessionsWithUploads, {},
                                    [](const Row& row) -> Result<SessionUploads, StoreError> {
                                        SessionUploads session;
                                        session.row = VX_TRY(read_session(row));
                                        session.failed_jobs = VX_TRY(row.integer(8));
                                        session.unfinished_jobs = VX_TRY(row.integer(9));
                                        return session;
                                    });
}

Result<void, StoreError> Store::mark_session_uploaded(std::string_view session_id) {
    VX_TRY_VOID(m_connection->execute("UPDATE sessions SET uploaded = 1 WHERE id = ?1", {session_id}));
    return {};
}

Result<bool, StoreError> Store::mark_session_uploaded_if_complete(std::string_view session_id) {
    // One statement, so no job can be queued or reopened between the check and the mark.
    const std::uint64_t changed = VX_TRY(m_connection->execute(
        "UPDATE sessions SET uploaded = 1 WHERE id = ?1 AND state = 'Submitted' AND EXISTS (SELECT 1 FROM "
        "upload_jobs WHERE session_id = ?1) AND NOT EXISTS (SELECT 1 FROM upload_jobs WHERE session_id = ?1 AND "
        "status != 'done')",
        {session_id}));
    return changed > 0;
}

}  // namespace vx::store
