#include "common/env.h"

#include "common/utf8.h"

namespace vx {

std::string env_or_default(const std::optional<std::string>& value, std::string_view fallback) {
    if (value && is_valid_utf8(*value)) {
        std::string trimmed = trim_unicode_whitespace(*value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(fallback);
}

}  // namespace vx
