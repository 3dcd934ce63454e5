#pragma once

// The one error of every store operation. Its text is what callers show or keep: a fixed prefix
// for the kind followed by the cause.

#include <string>
#include <utility>

namespace vx::store {

class StoreError {
public:
    enum class Kind {
        // A database failure, or a row that could not be read as the operation needs it.
        Sqlite,
        // A value that could not be written or read as JSON (the settings).
        Serialization,
        // A stored text that names no known value ("unknown os ...", "unknown upload status ...").
        Corrupt,
    };

    // `code` is SQLite's result code, or 0 for conditions the store detects itself
    // (no row where one is required, a NULL or a value of the wrong type in a column, ...).
    static StoreError sqlite(std::string cause, int code = 0);
    static StoreError serialization(std::string cause);
    static StoreError corrupt(std::string cause);

    Kind kind() const { return m_kind; }
    const std::string& cause() const { return m_cause; }
    int sqlite_code() const { return m_sqlite_code; }

    // "sqlite error: ...", "serialization error: ..." or "corrupt data: ...".
    std::string text() const;

private:
    StoreError(Kind kind, std::string cause, int code) : m_kind(kind), m_cause(std::move(cause)), m_sqlite_code(code) {}

    Kind m_kind;
    std::string m_cause;
    int m_sqlite_code;
};

}  // namespace vx::store
