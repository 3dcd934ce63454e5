#pragma once

// The desktop's switch that tells applications to expose their accessibility trees. On Linux,
// Firefox, Qt and Chromium-based applications publish their trees only when the accessibility bus
// says accessibility is enabled as they start, and on a desktop without a screen reader it says so
// only when asked to. The program turns the switch on while it runs, so applications started after
// it can be read, and puts it back when it exits. Windows has no such switch: UI Automation reaches
// every application, and this does nothing there.
//
// Called on the main thread at start-up and at exit. Each call may block for the bus's time-out.

namespace vx::capture {

class AccessibilitySwitch {
public:
    // Turns the switch on when it is off; leaves it alone (and has nothing to undo) when it is on
    // or cannot be read. Failures are logged, never fatal.
    static AccessibilitySwitch turn_on();

    AccessibilitySwitch(AccessibilitySwitch&& other) noexcept : m_turned_on(other.m_turned_on) {
        other.m_turned_on = false;
    }
    AccessibilitySwitch& operator=(AccessibilitySwitch&&) = delete;
    AccessibilitySwitch(const AccessibilitySwitch&) = delete;
    AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;
    ~AccessibilitySwitch() { restore(); }

    // Turns the switch off again when turn_on turned it on, unless a screen reader has been started
    // since (it needs the switch on). Later calls do nothing.
    void restore();

    bool turned_on() const { return m_turned_on; }

private:
    explicit AccessibilitySwitch(bool turned_on) : m_turned_on(turned_on) {}
    bool m_turned_on;
};

}  // namespace vx::capture
