#include "store/connection.h"

#include "common/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace vx::store {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
    }
    return "Unknown";
}

}  // namespace

// --- Param ------------------------------------------------------------------------------------

int Param::bind(sqlite3_stmt* statement, int index) const {
    switch (m_kind) {
    case Kind::Integer: return sqlite3_bind_int64(statement, index, m_integer);
    case Kind::Text:
        // The text may be a temporary of the caller's, so SQLite takes its own copy.
        return sqlite3_bind_text64(statement, index, m_text.data(), m_text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case Kind::Null: return sqlite3_bind_null(statement, index);
    }
    return SQLITE_MISUSE;
}

// --- Row --------------------------------------------------------------------------------------

Result<void, StoreError> Row::check_index(int index) const {
    if (index < 0 || index >= sqlite3_column_count(m_statement))
        return vx::fail(StoreError::sqlite(fmt::format("invalid column index: {}", index)));
    return {};
}

StoreError Row::wrong_type(int index, int actual) const {
    const char* name = sqlite3_column_name(m_statement, index);
    return StoreError::sqlite(fmt::format("invalid column type {} at index {}, name {}", storage_class_name(actual),
                                          index, name != nullptr ? name : "?"));
}

Result<std::int64_t, StoreError> Row::integer(int index) const {
    VX_TRY_VOID(check_index(index));
    const int type = sqlite3_column_type(m_statement, index);
    if (type != SQLITE_INTEGER) return vx::fail(wrong_type(index, type));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_statement, index));
}

Result<std::string, StoreError> Row::text(int index) const {
    VX_TRY_VOID(check_index(index));
    const int type = sqlite3_column_type(m_statement, index);
    if (type != SQLITE_TEXT) return vx::fail(wrong_type(index, type));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    const int size = sqlite3_column_bytes(m_statement, index);
    std::string value(bytes != nullptr ? bytes : "", bytes != nullptr ? static_cast<std::size_t>(size) : 0);
    if (!vx::is_valid_utf8(value))
        return vx::fail(StoreError::sqlite(fmt::format("invalid UTF-8 in column {}", index)));
    return value;
}

Result<std::optional<std::string>, StoreError> Row::optional_text(int index) const {
    VX_TRY_VOID(check_index(index));
    if (sqlite3_column_type(m_statement, index) == SQLITE_NULL) return std::optional<std::string>();
    auto value = text(index);
    if (!value) return vx::fail(std::move(value).error());
    return std::optional<std::string>(std::move(value).value());
}

// --- Statement --------------------------------------------------------------------------------

Statement::Statement(sqlite3_stmt* statement, bool* in_use, StatementHandle owned)
    : m_statement(statement), m_in_use(in_use), m_owned(std::move(owned)) {}

Statement::Statement(Statement&& other) noexcept
    : m_statement(other.m_statement), m_in_use(other.m_in_use), m_owned(std::move(other.m_owned)) {
    other.m_statement = nullptr;
    other.m_in_use = nullptr;
}

Statement::~Statement() {
    if (m_statement == nullptr) return;
    // reset() repeats the last step's error code; that error was reported when it happened.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (m_in_use != nullptr) *m_in_use = false;
}

// --- Connection -------------------------------------------------------------------------------

Result<std::unique_ptr<Connection>, StoreError> Connection::open(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    const auto name = path.u8string();
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw, kOpenFlags, nullptr);
    DatabaseHandle db(raw);
    if (rc != SQLITE_OK) {
        // A handle is returned even on failure (except when out of memory); it holds the message.
        std::string message = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
        return vx::fail(StoreError::sqlite(std::move(message), rc));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    return std::unique_ptr<Connection>(new Connection(std::move(db)));
}

Connection::~Connection() {
    // Finalize the cached statements before the connection closes.
    m_cache.clear();
}

StoreError Connection::last_error() const {
    return StoreError::sqlite(sqlite3_errmsg(m_db.get()), sqlite3_extended_errcode(m_db.get()));
}

Result<void, StoreError> Connection::exec_batch(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return vx::fail(StoreError::sqlite(std::move(text), rc));
    }
    return {};
}

Result<Statement, StoreError> Connection::prepare(std::string_view sql) {
    ++m_use_counter;
    for (auto& entry : m_cache) {
        if (!entry->in_use && entry->sql == sql) {
            entry->in_use = true;
            entry->last_used = m_use_counter;
            return Statement(entry->statement.get(), &entry->in_use, nullptr);
        }
    }

    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_db.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &raw, &tail);
    StatementHandle statement(raw);
    if (rc != SQLITE_OK) return vx::fail(last_error());
    if (!statement) return vx::fail(StoreError::sqlite("statement is empty"));
    if (tail != nullptr && std::any_of(tail, sql.data() + sql.size(), [](char c) {
            return c != ';' && std::isspace(static_cast<unsigned char>(c)) == 0;
        }))
        return vx::fail(StoreError::sqlite("multiple statements provided"));

    // Keep it when there is room or an idle entry can be evicted (the least recently used).
    CachedStatement* slot = nullptr;
    if (m_cache.size() < kStatementCacheSize) {
        m_cache.push_back(std::make_unique<CachedStatement>());
        slot = m_cache.back().get();
    } else {
        for (auto& entry : m_cache) {
            if (!entry->in_use && (slot == nullptr || entry->last_used < slot->last_used)) slot = entry.get();
        }
    }
    if (slot == nullptr) {
        sqlite3_stmt* uncached = statement.get();
        return Statement(uncached, nullptr, std::move(statement));
    }
    slot->sql = std::string(sql);
    slot->statement = std::move(statement);
    slot->in_use = true;
    slot->last_used = m_use_counter;
    return Statement(slot->statement.get(), &slot->in_use, nullptr);
}

Result<Statement, StoreError> Connection::prepare_bound(std::string_view sql, std::initializer_list<Param> params) {
    auto statement = prepare(sql);
    if (!statement) return vx::fail(std::move(statement).error());
    const int expected = sqlite3_bind_parameter_count(statement->get());
    if (expected != static_cast<int>(params.size()))
        return vx::fail(StoreError::sqlite(
            fmt::format("wrong number of parameters: the statement takes {}, {} given", expected, params.size())));
    int index = 1;
    for (const auto& param : params) {
        if (param.bind(statement->get(), index) != SQLITE_OK) return vx::fail(last_error());
        ++index;
    }
    return statement;
}

Result<bool, StoreError> Connection::step(const Statement& statement) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return vx::fail(last_error());
}

Result<std::uint64_t, StoreError> Connection::execute(std::string_view sql, std::initializer_list<Param> params) {
    auto statement = prepare_bound(sql, params);
    if (!statement) return vx::fail(std::move(statement).error());
    auto has_row = step(*statement);
    if (!has_row) return vx::fail(std::move(has_row).error());
    if (*has_row) return vx::fail(StoreError::sqlite("execute returned results"));
    return static_cast<std::uint64_t>(sqlite3_changes64(m_db.get()));
}

// --- Transaction ------------------------------------------------------------------------------

Result<Transaction, StoreError> Transaction::begin(Connection& connection, Mode mode) {
    auto begun = connection.execute(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    if (!begun) return vx::fail(std::move(begun).error());
    return Transaction(connection);
}

Transaction::~Transaction() {
    if (m_connection != nullptr) rollback();
}

Result<void, StoreError> Transaction::commit() {
    Connection* connection = m_connection;
    m_connection = nullptr;
    auto committed = connection->execute("COMMIT");
    if (!committed) {
        // A COMMIT that fails (busy, I/O) leaves the transaction open. The error was copied above,
        // so rolling back now cannot overwrite it.
        m_connection = connection;
        rollback();
        return vx::fail(std::move(committed).error());
    }
    return {};
}

void Transaction::rollback() {
    sqlite3* db = m_connection->db();
    m_connection = nullptr;
    // Some errors (a full disk, an I/O error) make SQLite roll back on its own; then there is
    // nothing left to undo.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace vx::store
