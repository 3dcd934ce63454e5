#pragma once

// Move-only owners of the SQLite C handles. Each adopts the handle it is given.

#include <sqlite3.h>

#include <memory>

namespace vx::store {

struct DatabaseCloser {
    // close_v2 defers the close until every statement of the connection is finalized, so the
    // order in which owners are destroyed cannot leak the connection.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

}  // namespace vx::store
