#pragma once

#include <string>
#include <string_view>

namespace vx {

// The standard reason phrase of an HTTP status code; empty for a code that has none.
std::string_view http_reason_phrase(long status);

// "400 Bad Request": the three-digit code and its reason phrase, or "599 <unknown status code>".
std::string http_status_line(long status);

}  // namespace vx
