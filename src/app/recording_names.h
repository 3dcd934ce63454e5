#pragma once

// The names a recording is given when it starts: its task name, and the time stamp that stands in
// for a name left empty.

#include <cstdint>
#include <string>

namespace vx::app {

// "YYYY-MM-DD HH:MM" in UTC for whole seconds since 1970 (0 for a clock before 1970).
std::string format_session_timestamp(std::int64_t unix_secs);
std::string format_session_timestamp();
// The task name: `name` untouched unless it is empty or only white space, then the time stamp.
std::string session_task_name(const std::string& name, std::int64_t unix_secs);

}  // namespace vx::app
