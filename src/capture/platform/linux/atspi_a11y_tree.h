#pragma once

// AT-SPI readiness, for the accessibility sources and their tests.

#ifndef __linux__
#error "Linux only"
#endif

#include "capture/capture_error.h"
#include "common/result.h"

namespace vx::capture {

// Connects to the accessibility bus once per process. libatspi ends the process on the first
// call after a failed connection, so no other AT-SPI call is made unless this succeeded.
Result<void, CaptureError> atspi_ready();

}  // namespace vx::capture
