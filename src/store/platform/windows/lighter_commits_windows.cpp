#ifndef _WIN32
#error "Windows back end"
#endif

#include "store/lighter_commits.h"

namespace vx::store {

// Nothing: SQLite keeps a persisted journal open between transactions where an open file cannot
// be deleted, and opens it without delete sharing, so every commit of the other connections,
// which delete their journal, would end in SQLITE_IOERR_DELETE while the worker runs.
const char* lighter_commits_pragmas() { return ""; }

}  // namespace vx::store
