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

    // What a SQLite failure says about the database file, for telling the user what to do.
    enum class FileCondition {
        Other,
        // Another connection held a lock on it past the busy time-out.
        Locked,
        // The file is not an SQLite database ("file is not a database").
        NotADatabase,
        // An SQLite database whose pages cannot be read ("database disk image is malformed").
        Damaged,
        // The file or its folder cannot be written: a read-only disk, a read-only file.
        ReadOnly,
        // The file cannot be opened or created (permissions, a missing folder).
        CannotOpen,
        DiskFull,
    };

    Kind kind() const { return m_kind; }
    FileCondition file_condition() const;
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
