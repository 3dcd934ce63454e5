#pragma once

// The one error type of every capture source. Its text is what the user sees, behind the recorder's
// own prefix; the start command looks for the word "permission" in it.

#include <string>
#include <system_error>

namespace vx::capture {

class CaptureError {
public:
    // The order is fixed: callers may switch on it.
    enum class Kind : unsigned char { PermissionDenied = 0, Unavailable = 1, Io = 2, Other = 3 };

    // `component` names what the system refused, e.g. "Microphone".
    static CaptureError permission_denied(std::string component);
    static CaptureError unavailable(std::string reason);
    // Keeps the system error's own text.
    static CaptureError io(const std::error_code& error);
    static CaptureError io(std::string system_text);
    static CaptureError other(std::string message);

    Kind kind() const { return m_kind; }
    // The payload without the kind's prefix.
    const std::string& detail() const { return m_detail; }
    // "permission not granted: {}", "capture source unavailable: {}", "io error: {}" or the bare text.
    std::string text() const;

    bool operator==(const CaptureError&) const = default;

private:
    CaptureError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::string m_detail;
};

}  // namespace vx::capture
