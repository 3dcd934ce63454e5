#include "store/store_error.h"

namespace vx::store {

StoreError StoreError::sqlite(std::string cause, int code) { return StoreError(Kind::Sqlite, std::move(cause), code); }

StoreError StoreError::serialization(std::string cause) { return StoreError(Kind::Serialization, std::move(cause), 0); }

StoreError StoreError::corrupt(std::string cause) { return StoreError(Kind::Corrupt, std::move(cause), 0); }

std::string StoreError::text() const {
    switch (m_kind) {
    case Kind::Sqlite: return "sqlite error: " + m_cause;
    case Kind::Serialization: return "serialization error: " + m_cause;
    case Kind::Corrupt: return "corrupt data: " + m_cause;
    }
    return m_cause;
}

}  // namespace vx::store
