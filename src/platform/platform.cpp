#include "platform/platform.h"

#include <system_error>

namespace vx::platform {

Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path) {
    std::error_code error;
    auto info = std::filesystem::space(path, error);
    if (error) return fail(PlatformError{error.message()});
    return static_cast<std::uint64_t>(info.available);
}

}  // namespace vx::platform
