#ifndef __linux__
#error "Linux back end"
#endif

#include "store/lighter_commits.h"

namespace vx::store {

// The journal file is kept between transactions instead of created and deleted each time. The
// other connections, in the default mode, may still delete it: an open file can be deleted here.
const char* lighter_commits_pragmas() { return "PRAGMA journal_mode = PERSIST;"; }

}  // namespace vx::store
