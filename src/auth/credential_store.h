#pragma once

// The one credential entry that holds the token set, behind one interface: the Secret Service on
// Linux (platform/linux), the Credential Manager on Windows (platform/windows). The entry is
// addressed by service "com.zelvane.vistrel" and account "zelvane-session".
//
// The back ends know nothing of token sets: they keep one text. Calls block (a D-Bus round trip
// or a Credential Manager call) and may be made from any thread; each call is atomic by itself.

#include "common/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vx::auth {

inline constexpr const char* kCredentialService = "com.zelvane.vistrel";
inline constexpr const char* kCredentialAccount = "zelvane-session";

enum class CredentialErrorKind {
    // The store cannot be reached (no session bus, no logon session).
    Unavailable = 1,
    // Any other refusal: a locked collection, a failing call, an entry too large.
    Failure,
};

struct CredentialError {
    CredentialErrorKind kind;
    // The full text as it appears inside "keychain: {}", "store token: {}" and "clear token: {}".
    std::string message;
};

class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;

    // The stored text; nothing when no entry exists. An entry that cannot be decoded is a Failure.
    [[nodiscard]] virtual Result<std::optional<std::string>, CredentialError> read() = 0;
    // Creates the entry or replaces it whole.
    [[nodiscard]] virtual Result<void, CredentialError> write(std::string_view text) = 0;
    // Deletes the entry; true when one was there.
    [[nodiscard]] virtual Result<bool, CredentialError> remove() = 0;
};

// The platform's back end for the one entry ("keychain: {}" around the error when it cannot be had).
[[nodiscard]] Result<std::unique_ptr<CredentialBackend>, CredentialError> open_platform_credential_backend();

// Error texts shared by the back ends.
CredentialError storage_failure(const std::string& cause);
CredentialError storage_unavailable(const std::string& cause);
// "Attribute '{}' is longer than platform limit of {} chars".
CredentialError too_long(std::string_view attribute, std::size_t limit);

}  // namespace vx::auth
