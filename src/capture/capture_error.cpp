#include "capture/capture_error.h"

namespace vx::capture {

CaptureError CaptureError::permission_denied(std::string component) {
    return CaptureError(Kind::PermissionDenied, std::move(component));
}

CaptureError CaptureError::unavailable(std::string reason) {
    return CaptureError(Kind::Unavailable, std::move(reason));
}

CaptureError CaptureError::io(const std::error_code& error) { return CaptureError(Kind::Io, error.message()); }

CaptureError CaptureError::io(std::string system_text) { return CaptureError(Kind::Io, std::move(system_text)); }

CaptureError CaptureError::other(std::string message) { return CaptureError(Kind::Other, std::move(message)); }

std::string CaptureError::text() const {
    switch (m_kind) {
    case Kind::PermissionDenied: return "permission not granted: " + m_detail;
    case Kind::Unavailable: return "capture source unavailable: " + m_detail;
    case Kind::Io: return "io error: " + m_detail;
    case Kind::Other: break;
    }
    return m_detail;
}

}  // namespace vx::capture
