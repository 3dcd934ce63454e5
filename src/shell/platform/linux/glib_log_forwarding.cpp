#include "shell/platform/linux/glib_log_forwarding.h"

#include "common/log.h"

#include <string>
#include <string_view>

namespace vx::shell {

GLogWriterOutput forward_glib_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        if (fields[i].length < 0 && fields[i].value != nullptr) {
            if (key == "GLIB_DOMAIN")
                domain = static_cast<const char*>(fields[i].value);
            else if (key == "MESSAGE")
                message = static_cast<const char*>(fields[i].value);
        }
    }
    log::Level ours = log::Level::Debug;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        ours = log::Level::Error;
    else if (level & G_LOG_LEVEL_WARNING)
        ours = log::Level::Warn;
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        ours = log::Level::Info;
    log::write(ours, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace vx::shell
