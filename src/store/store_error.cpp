#include "store/store_error.h"

#include <sqlite3.h>

namespace vx::store {

StoreError StoreError::sqlite(std::string cause, int code) { return StoreError(Kind::Sqlite, std::move(cause), code); }

StoreError StoreError::serialization(std::string cause) { return StoreError(Kind::Serialization, std::move(cause), 0); }

StoreError StoreError::corrupt(std::string cause) { return StoreError(Kind::Corrupt, std::move(cause), 0); }

StoreError::FileCondition StoreError::file_condition() const {
    if (m_kind != Kind::Sqlite) return FileCondition::Other;
    // The extended codes (on for every connection) keep the primary code in their low byte.
    switch (m_sqlite_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return FileCondition::Locked;
    case SQLITE_NOTADB: return FileCondition::NotADatabase;
    case SQLITE_CORRUPT: return FileCondition::Damaged;
    case SQLITE_READONLY: return FileCondition::ReadOnly;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: return FileCondition::CannotOpen;
    case SQLITE_FULL: return FileCondition::DiskFull;
    default: return FileCondition::Other;
    }
}

std::string StoreError::text() const {
    switch (m_kind) {
    case Kind::Sqlite: return "sqlite error: " + m_cause;
    case Kind::Serialization: return "serialization error: " + m_cause;
    case Kind::Corrupt: return "corrupt data: " + m_cause;
    }
    return m_cause;
}

}  // namespace vx::store
