#include "session/start_options.h"

#include "system/desktop.h"

namespace vx::session {

store::Os current_os() {
    // os_name() only ever answers one of the stored texts.
    return store::parse_os(system::os_name()).value_or(store::Os::Linux);
}

}  // namespace vx::session
