#pragma once

// Keeping secrets out of error texts: the access-granting parts of presigned URLs, and the
// bearer token, wherever a backend's error body echoes them.

#include <string>
#include <string_view>
#include <vector>

namespace vx::upload {

// The values of a URL's query parameters that grant access (signatures, credentials, tokens), as
// they appear in the URL and percent-decoded.
std::vector<std::string> url_secrets(std::string_view url);
// Every occurrence of a secret replaced with "[redacted]", and a text that ends in the first four
// or more characters of one loses them too (a body cut at its cap).
std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace vx::upload
