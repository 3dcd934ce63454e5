#pragma once

// The one error of every Recorder operation. Its text is what the shell shows the user.

#include "capture/capture_error.h"
#include "store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vx::session {

// The free space a recording needs on the sessions volume before it may start: 2 GiB.
inline constexpr std::uint64_t kRequiredFreeBytes = 2147483648u;

class SessionError {
public:
    enum class Kind : unsigned char { InvalidTransition, Capture, Store, Io, Serialization, InsufficientDisk };

    // "invalid state transition: {reason}".
    static SessionError invalid_transition(std::string reason);
    // Shown with the capture error's own text.
    static SessionError capture(capture::CaptureError error);
    // Shown with the store error's own text.
    static SessionError store(store::StoreError error);
    // "io error: {system text}".
    static SessionError io(std::string system_text);
    // "serialization error: {cause}".
    static SessionError serialization(std::string cause);
    static SessionError insufficient_disk(std::uint64_t free_bytes, std::uint64_t needed_bytes);

    Kind kind() const { return m_kind; }
    std::string text() const;

    // The wrapped errors, for callers that look inside.
    const capture::CaptureError* capture_error() const { return std::get_if<capture::CaptureError>(&m_payload); }
    const store::StoreError* store_error() const { return std::get_if<store::StoreError>(&m_payload); }

private:
    struct Disk {
        std::uint64_t free_bytes;
        std::uint64_t needed_bytes;
    };
    using Payload = std::variant<std::string, capture::CaptureError, store::StoreError, Disk>;

    SessionError(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    Payload m_payload;
};

}  // namespace vx::session
