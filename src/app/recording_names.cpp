#include "app/recording_names.h"

#include "common/time.h"
#include "common/utf8.h"

#include <fmt/format.h>

namespace vx::app {

std::string format_session_timestamp(std::int64_t unix_secs) {
    if (unix_secs < 0) unix_secs = 0;
    const std::int64_t days = unix_secs / 86400;
    const std::int64_t of_day = unix_secs % 86400;
    // Days since 1970-01-01 to a proleptic Gregorian date.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, of_day / 3600, (of_day % 3600) / 60);
}

std::string format_session_timestamp() {
    return format_session_timestamp(static_cast<std::int64_t>(system_now_secs()));
}

std::string session_task_name(const std::string& name, std::int64_t unix_secs) {
    if (!trim_unicode_whitespace(name).empty()) return name;
    return format_session_timestamp(unix_secs);
}

}  // namespace vx::app
