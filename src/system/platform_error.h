#pragma once

// The error of the system services in this module (folders, the URL opener).

#include <string>

namespace vx::system {

struct PlatformError {
    std::string message;
};

}  // namespace vx::system
