#pragma once

// application/x-www-form-urlencoded, as browsers and OAuth servers read and write it: the byte
// serializer for query values and form bodies, and the parser for redirect queries.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

// Keeps A-Z a-z 0-9 * - . _, turns a blank into "+", every other byte into "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// "name=value" pairs, each side encoded with form_urlencode, joined by "&", in the given order.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Splits at "&" (skipping empty pieces), then at the first "="; in both halves "+" reads as a
// blank and "%" with two hex digits as that byte, any other "%" staying as it is. The bytes are
// then read as UTF-8, ill-formed sequences becoming U+FFFD. Pairs keep their query order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace vx
