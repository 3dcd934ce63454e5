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

}  // namespace vx
