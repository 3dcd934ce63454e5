#include "common/platform/system_message.h"

#include <cstdio>

namespace vx::detail {

std::string windows_message(std::uint32_t code) { return "error " + std::to_string(code); }

std::string hresult_message(std::int32_t result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace vx::detail
