#include "store/store.h"

#include "store/connection.h"
#include "store/schema.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace vx::store {

namespace {

// The busy time-out is spelled out in the batch: it must say kBusyTimeoutMs.
constexpr const char* kPragmas = "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;";
static_assert(kBusyTimeoutMs == 5000);

Result<std::int64_t, StoreError> read_user_version(Connection& connection) {
    return connection.query_one("PRAGMA user_version", {}, [](const Row& row) { return row.integer(0); });
}

// One migration step: runs `batch` when the version read inside the write transaction still
// `needs` it. Re-reading under the write lock means a second connection migrating the same file
// at the same time finds the work done instead of failing on tables that already exist, and the
// transaction means a crash or a failing statement leaves the version and the schema as before.
template <class Needs>
Result<void, StoreError> migration_step(Connection& connection, const char* batch, Needs needs) {
    auto transaction = Transaction::begin(connection, Transaction::Mode::Immediate);
    if (!transaction) return vx::fail(std::move(transaction).error());
    auto version = read_user_version(connection);
    if (!version) return vx::fail(std::move(version).error());
    if (needs(*version)) VX_TRY_VOID(connection.exec_batch(batch));
    return transaction->commit();
}

Result<void, StoreError> migrate(Connection& connection) {
    // Most opens find the current version; reading it first keeps them free of the write lock.
    auto version = read_user_version(connection);
    if (!version) return vx::fail(std::move(version).error());
    if (*version >= kSchemaVersion) return {};
    VX_TRY_VOID(migration_step(connection, schema::kVersion1, [](std::int64_t v) { return v <= 0; }));
    return migration_step(connection, schema::kVersion2, [](std::int64_t v) { return v == 1; });
}

}  // namespace

Store::Store(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store, StoreError> Store::open(const std::filesystem::path& path) {
    auto connection = Connection::open(path);
    if (!connection) return vx::fail(std::move(connection).error());
    VX_TRY_VOID((*connection)->exec_batch(kPragmas));
    VX_TRY_VOID(migrate(**connection));
    return Store(std::move(connection).value());
}

Result<Store::JournalSettings, StoreError> Store::journal_settings() {
    JournalSettings settings;
    settings.journal_mode = VX_TRY(
        m_connection->query_one("PRAGMA journal_mode", {}, [](const Row& row) { return row.text(0); }));
    settings.synchronous = VX_TRY(
        m_connection->query_one("PRAGMA synchronous", {}, [](const Row& row) { return row.integer(0); }));
    return settings;
}

Result<void, StoreError> Store::check_readable() {
    auto findings = m_connection->query_rows("PRAGMA quick_check", {}, [](const Row& row) { return row.text(0); });
    if (!findings) return vx::fail(std::move(findings).error());
    if (findings->size() == 1 && findings->front() == "ok") return {};
    const std::string first = findings->empty() ? std::string("no answer") : findings->front();
    return vx::fail(StoreError::sqlite(fmt::format("{}: {}", sqlite3_errstr(SQLITE_CORRUPT), first), SQLITE_CORRUPT));
}

Result<void, StoreError> Store::check_writable() const {
    if (sqlite3_db_readonly(m_connection->db(), "main") != 1) return {};
    return vx::fail(StoreError::sqlite(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY));
}

Result<std::optional<std::string>, StoreError> Store::get_setting_text(std::string_view key) {
    return m_connection->query_optional("SELECT value FROM settings WHERE key = ?1", {key},
                                        [](const Row& row) { return row.text(0); });
}

Result<vx::json, StoreError> Store::decode_setting(const std::string& text) {
    try {
        return vx::json::parse(text);
    } catch (const vx::json::exception& error) {
        return vx::fail(StoreError::serialization(error.what()));
    }
}

Result<void, StoreError> Store::set_setting(std::string_view key, const vx::json& value) {
    const std::string text = vx::dump(value);
    VX_TRY_VOID(m_connection->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", {key, text}));
    return {};
}

}  // namespace vx::store
