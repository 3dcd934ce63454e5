#pragma once

#include <glib.h>

namespace vx::shell {

// The toolkit's own log records (levelled messages without fields) go to the program's logger,
// their log domain as the target. Installed with g_log_set_writer_func.
GLogWriterOutput forward_glib_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer);

}  // namespace vx::shell
