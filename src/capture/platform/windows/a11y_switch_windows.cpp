#include "capture/a11y_switch.h"

namespace vx::capture {

AccessibilitySwitch AccessibilitySwitch::turn_on() { return AccessibilitySwitch(false); }

void AccessibilitySwitch::restore() { m_turned_on = false; }

}  // namespace vx::capture
