#pragma once

// Just enough of the WHATWG URL rules to check and normalise an absolute URL before it is handed
// to the system's launcher: the scheme, the host of special schemes, and the serialised form.

#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct WebUrl {
    std::string scheme;  // lower case, without ":"
    std::string href;    // the serialised URL
};

// Nothing when the text is not an absolute URL (no scheme, an empty or invalid host, a bad port)
// or holds a control character other than tab, line feed and carriage return anywhere. The
// serialised form has every blank, control and non-ASCII byte outside the host percent-encoded,
// so it reads back as itself and a launcher given it opens the URL that was checked.
[[nodiscard]] std::optional<WebUrl> parse_web_url(std::string_view text);

}  // namespace vx
