#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Removes Unicode white space (the White_Space property) from both ends. Invalid UTF-8 is kept as is.
std::string trim_unicode_whitespace(std::string_view text);

// Replaces every ill-formed sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text);

// UTF-8 <-> UTF-16 for the Windows back ends and the credential blob. Ill-formed input becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// As utf16_to_utf8, but nothing when the input holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);

}  // namespace vx
