#pragma once

// AT-SPI readiness, for the accessibility sources and their tests.

#ifndef __linux__
#error "Linux only"
#endif

#include "capture/capture_error.h"
#include "common/result.h"

namespace vx::capture {

// Whether the accessibility bus can be reached: the connection the tree reads through is made
// (or found open). Reports the bus as unavailable otherwise; a later call tries again.
[[nodiscard]] Result<void, CaptureError> atspi_ready();

}  // namespace vx::capture
