#pragma once

#include <string>

namespace vx::auth {

// "400 Bad Request": the code and its standard reason phrase, or "599 <unknown status code>".
std::string status_text(long code);

// The "error" member of an error answer when the body is a JSON object holding it as a string,
// else "unknown_error".
std::string error_reason(const std::string& body);

}  // namespace vx::auth
