#include "session/session_error.h"

#include <fmt/format.h>

namespace vx::session {

SessionError SessionError::invalid_transition(std::string reason) {
    return SessionError(Kind::InvalidTransition, std::move(reason));
}

SessionError SessionError::capture(capture::CaptureError error) {
    return SessionError(Kind::Capture, std::move(error));
}

SessionError SessionError::store(store::StoreError error) { return SessionError(Kind::Store, std::move(error)); }

SessionError SessionError::io(std::string system_text) { return SessionError(Kind::Io, std::move(system_text)); }

SessionError SessionError::serialization(std::string cause) {
    return SessionError(Kind::Serialization, std::move(cause));
}

SessionError SessionError::insufficient_disk(std::uint64_t free_bytes, std::uint64_t needed_bytes) {
    return SessionError(Kind::InsufficientDisk, Disk{free_bytes, needed_bytes});
}

std::string SessionError::text() const {
    switch (m_kind) {
    case Kind::InvalidTransition: return "invalid state transition: " + std::get<std::string>(m_payload);
    case Kind::Capture: return std::get<capture::CaptureError>(m_payload).text();
    case Kind::Store: return std::get<store::StoreError>(m_payload).text();
    case Kind::Io: return "io error: " + std::get<std::string>(m_payload);
    case Kind::Serialization: return "serialization error: " + std::get<std::string>(m_payload);
    case Kind::InsufficientDisk: {
        const auto& disk = std::get<Disk>(m_payload);
        return fmt::format(
            "insufficient disk space: {} bytes free on the sessions volume, need at least {} "
            "(free up space and try again)",
            disk.free_bytes, disk.needed_bytes);
    }
    }
    return {};
}

}  // namespace vx::session
