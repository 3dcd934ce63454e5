#include "system/file_lock.h"

#include <limits>

namespace vx::system {

std::optional<std::uint64_t> lock_holder_from(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    text = text.substr(0, end + 1);
    std::uint64_t pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (pid > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        pid = pid * 10 + digit;
    }
    if (pid == 0) return std::nullopt;
    return pid;
}

}  // namespace vx::system
