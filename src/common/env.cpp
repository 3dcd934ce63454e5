#include "common/env.h"

#include "common/utf8.h"

#include <cstdlib>

namespace vx {

std::optional<std::string> env_var(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::nullopt;
    std::string value(raw);
    if (!is_valid_utf8(value)) return std::nullopt;
    return value;
}

std::string env_or_default(const std::optional<std::string>& value, std::string_view fallback) {
    if (value && is_valid_utf8(*value)) {
        std::string trimmed = trim_unicode_whitespace(*value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(fallback);
}

}  // namespace vx
