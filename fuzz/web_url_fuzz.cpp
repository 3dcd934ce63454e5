// The URL check of open_url: on any text it never crashes, and a URL it accepts serialises to text
// without blanks or controls that reads back as itself, so the launcher opens what was checked.
#include "common/web_url.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = vx::parse_web_url(text);
    if (!url) return 0;
    for (std::size_t i = 0; i < url->href.size(); ++i) {
        const auto c = static_cast<unsigned char>(url->href[i]);
        if (c <= 0x20 || c == 0x7F) __builtin_trap();
        if (c == 0xC2 && i + 1 < url->href.size() && static_cast<unsigned char>(url->href[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(url->href[i + 1]) <= 0x9F)
            __builtin_trap();
    }
    if (url->href.compare(0, url->scheme.size() + 1, url->scheme + ":") != 0) __builtin_trap();
    auto again = vx::parse_web_url(url->href);
    if (!again || again->href != url->href || again->scheme != url->scheme) __builtin_trap();
    return 0;
}
