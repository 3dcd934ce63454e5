#pragma once

// The store's private layer over one SQLite connection: a small cache of prepared statements,
// strict column reads, the execute / query helpers every operation is written with, and the
// transaction guard. Not part of the store's public interface.

#include "common/result.h"
#include "store/sqlite_handles.h"
#include "store/store_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vx::store {

class Connection;

// A bound parameter: an integer, a text, or NULL.
class Param {
public:
    Param(std::int64_t value) : m_kind(Kind::Integer), m_integer(value) {}
    Param(std::uint32_t value) : m_kind(Kind::Integer), m_integer(value) {}
    Param(int value) : m_kind(Kind::Integer), m_integer(value) {}
    Param(std::string_view value) : m_kind(Kind::Text), m_text(value) {}
    Param(const std::string& value) : m_kind(Kind::Text), m_text(value) {}
    Param(const char* value) : m_kind(Kind::Text), m_text(value) {}
    Param(const std::optional<std::string>& value)
        : m_kind(value ? Kind::Text : Kind::Null), m_text(value ? std::string_view(*value) : std::string_view()) {}
    Param(std::nullptr_t) : m_kind(Kind::Null) {}

    int bind(sqlite3_stmt* statement, int index) const;

private:
    enum class Kind { Integer, Text, Null };
    Kind m_kind;
    std::int64_t m_integer = 0;
    std::string_view m_text;
};

// Reads the current row of a stepped statement. Every read checks the index and the storage
// class: a NULL or a value of another class where a typed value is required fails.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : m_statement(statement) {}

    [[nodiscard]] Result<std::int64_t, StoreError> integer(int index) const;
    [[nodiscard]] Result<std::string, StoreError> text(int index) const;
    [[nodiscard]] Result<std::optional<std::string>, StoreError> optional_text(int index) const;

private:
    Result<void, StoreError> check_index(int index) const;
    StoreError wrong_type(int index, int actual) const;

    sqlite3_stmt* m_statement;
};

// A prepared statement lent out of the connection's cache for one use. Giving it back resets it
// and clears its bindings, so a cached statement behaves like a fresh one on its next use and
// never keeps a read lock between calls.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    sqlite3_stmt* get() const { return m_statement; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* statement, bool* in_use, StatementHandle owned);

    sqlite3_stmt* m_statement;
    bool* m_in_use;           // the cache slot's flag, or null for an uncached statement
    StatementHandle m_owned;  // set only for an uncached statement
};

class Connection {
public:
    static constexpr std::size_t kStatementCacheSize = 16;

    // Opens with read-write, create, URI and no-mutex flags. Nothing else is run.
    [[nodiscard]] static Result<std::unique_ptr<Connection>, StoreError> open(const std::filesystem::path& path);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return m_db.get(); }

    // The connection's latest SQLite error; read it before anything else runs on the connection.
    StoreError last_error() const;

    // Runs a batch of statements that take no parameters, one after the other.
    [[nodiscard]] Result<void, StoreError> exec_batch(const char* sql);

    [[nodiscard]] Result<Statement, StoreError> prepare(std::string_view sql);

    // Runs a statement that yields no row; returns the number of rows it changed.
    [[nodiscard]] Result<std::uint64_t, StoreError> execute(std::string_view sql,
                                                            std::initializer_list<Param> params = {});

    // Runs a query and maps its first row; nothing when it yields no row.
    template <class Map>
    auto query_optional(std::string_view sql, std::initializer_list<Param> params, Map&& map)
        -> Result<std::optional<typename std::invoke_result_t<Map, const Row&>::value_type>, StoreError>;

    // The same, with no row an error.
    template <class Map>
    auto query_one(std::string_view sql, std::initializer_list<Param> params, Map&& map)
        -> Result<typename std::invoke_result_t<Map, const Row&>::value_type, StoreError>;

    // Runs a query and maps every row; the first row that fails to map ends it with that error.
    template <class Map>
    auto query_rows(std::string_view sql, std::initializer_list<Param> params, Map&& map)
        -> Result<std::vector<typename std::invoke_result_t<Map, const Row&>::value_type>, StoreError>;

private:
    struct CachedStatement {
        std::string sql;
        StatementHandle statement;
        std::uint64_t last_used = 0;
        bool in_use = false;
    };

    explicit Connection(DatabaseHandle db) : m_db(std::move(db)) {}

    [[nodiscard]] Result<Statement, StoreError> prepare_bound(std::string_view sql,
                                                              std::initializer_list<Param> params);
    // Steps once: true for a row, false when done.
    [[nodiscard]] Result<bool, StoreError> step(const Statement& statement);

    // Declared first so that it is destroyed last.
    DatabaseHandle m_db;
    std::vector<std::unique_ptr<CachedStatement>> m_cache;
    std::uint64_t m_use_counter = 0;
};

// The text of a no-rows condition; it lets callers tell "no row" apart from other failures.
inline constexpr std::string_view kNoRowsText = "query returned no rows";

// Keeps a connection's transaction balanced: a guard that is not committed rolls back when it is
// destroyed, and a failed COMMIT is rolled back at once, so no failure path leaves the connection
// inside a transaction.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };

    [[nodiscard]] static Result<Transaction, StoreError> begin(Connection& connection, Mode mode);

    Transaction(Transaction&& other) noexcept : m_connection(other.m_connection) { other.m_connection = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    // On failure the transaction has been rolled back and the COMMIT's error is returned.
    [[nodiscard]] Result<void, StoreError> commit();

private:
    explicit Transaction(Connection& connection) : m_connection(&connection) {}
    void rollback();

    Connection* m_connection;
};

struct SessionRow;

// Writes the whole session row, replacing one with the same id (the sessions' and the submit's
// statement).
[[nodiscard]] Result<void, StoreError> write_session_row(Connection& connection, const SessionRow& row);

// --- template definitions ---------------------------------------------------------------------

template <class Map>
auto Connection::query_optional(std::string_view sql, std::initializer_list<Param> params, Map&& map)
    -> Result<std::optional<typename std::invoke_result_t<Map, const Row&>::value_type>, StoreError> {
    using T = typename std::invoke_result_t<Map, const Row&>::value_type;
    auto statement = prepare_bound(sql, params);
    if (!statement) return vx::fail(std::move(statement).error());
    auto has_row = step(*statement);
    if (!has_row) return vx::fail(std::move(has_row).error());
    if (!*has_row) return std::optional<T>();
    auto value = map(Row(statement->get()));
    if (!value) return vx::fail(std::move(value).error());
    return std::optional<T>(std::move(value).value());
}

template <class Map>
auto Connection::query_one(std::string_view sql, std::initializer_list<Param> params, Map&& map)
    -> Result<typename std::invoke_result_t<Map, const Row&>::value_type, StoreError> {
    auto value = query_optional(sql, params, std::forward<Map>(map));
    if (!value) return vx::fail(std::move(value).error());
    if (!*value) return vx::fail(StoreError::sqlite(std::string(kNoRowsText)));
    return std::move(**value);
}

template <class Map>
auto Connection::query_rows(std::string_view sql, std::initializer_list<Param> params, Map&& map)
    -> Result<std::vector<typename std::invoke_result_t<Map, const Row&>::value_type>, StoreError> {
    using T = typename std::invoke_result_t<Map, const Row&>::value_type;
    auto statement = prepare_bound(sql, params);
    if (!statement) return vx::fail(std::move(statement).error());
    std::vector<T> rows;
    for (;;) {
        auto has_row = step(*statement);
        if (!has_row) return vx::fail(std::move(has_row).error());
        if (!*has_row) return rows;
        auto value = map(Row(statement->get()));
        if (!value) return vx::fail(std::move(value).error());
        rows.push_back(std::move(value).value());
    }
}

}  // namespace vx::store
