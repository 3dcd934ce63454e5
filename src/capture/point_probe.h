#pragma once

// Asks the accessibility layer for the element under a screen point. Shared between threads: the
// input pump calls it while the recorder uses other sources, so implementations must be safe to
// call from any thread.

#include "capture/a11y_element.h"

#include <optional>

namespace vx::capture {

class PointProbe {
public:
    virtual ~PointProbe() = default;
    // Screen pixels.
    virtual std::optional<A11yElement> element_at_point(double x, double y) = 0;
};

}  // namespace vx::capture
