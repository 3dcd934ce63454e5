#include "common/file_path.h"

#include "common/utf8.h"

#include <type_traits>

namespace vx {
namespace {

// Templates, so that only the branch of this system's path type is compiled.
template <class Char>
std::filesystem::path native_path_from_utf8(std::string_view text) {
    if constexpr (std::is_same_v<Char, wchar_t>) {
        const std::u16string wide = utf8_to_utf16(text);
        return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
    } else {
        return std::filesystem::path(std::string(text));
    }
}

template <class Char>
std::string native_text_to_utf8(const std::basic_string<Char>& native) {
    if constexpr (std::is_same_v<Char, wchar_t>) {
        return utf16_to_utf8(std::u16string(native.begin(), native.end()));
    } else {
        return sanitize_utf8(native);
    }
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    return native_path_from_utf8<std::filesystem::path::value_type>(text);
}

std::string path_to_utf8(const std::filesystem::path& path) { return native_text_to_utf8(path.native()); }

}  // namespace vx
