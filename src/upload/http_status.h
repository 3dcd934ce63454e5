#pragma once

#include <string>
#include <string_view>

namespace vx::upload {

// The standard reason phrase of an HTTP status code; empty for a code that has none.
std::string_view reason_phrase(long status);

// "500 Internal Server Error", or "599 <unknown status code>".
std::string status_line(long status);

}  // namespace vx::upload
