#pragma once

// The Windows form of the stored text, kept portable so its rules are tested on every build: the
// token set's JSON as UTF-16 little-endian code units without a terminator, at most 2560 bytes.

#include "auth/credential_store.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::auth {

inline constexpr std::size_t kMaxCredentialBlobBytes = 2560;
inline constexpr const char* kBlobAttribute = "password encoded as UTF-16";

// The blob for `text` (UTF-8), or the too-long error when it passes 2560 bytes.
Result<std::vector<std::uint8_t>, CredentialError> encode_credential_blob(std::string_view text);

// The text of a blob: nothing when the size is odd or the code units are not valid UTF-16.
std::optional<std::string> decode_credential_blob(const std::uint8_t* data, std::size_t size);

// The text of a Windows error code as the store reports it: named for the codes the store meets,
// "Windows error code N" otherwise.
std::string windows_error_text(std::uint32_t code);

inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;

// A failed Credential Manager call by its last-error code: nothing for "no such entry", else the
// store's error.
std::optional<CredentialError> classify_windows_error(std::uint32_t code);

}  // namespace vx::auth

namespace vx::auth {

// The raw bytes of one entry, as the Credential Manager keeps them.
class CredentialBytes {
public:
    virtual ~CredentialBytes() = default;
    [[nodiscard]] virtual Result<std::optional<std::vector<std::uint8_t>>, CredentialError> read_bytes() = 0;
    [[nodiscard]] virtual Result<void, CredentialError> write_bytes(const std::vector<std::uint8_t>& blob) = 0;
    [[nodiscard]] virtual Result<bool, CredentialError> remove_bytes() = 0;
};

// A text back end over a byte entry: encodes to the UTF-16 blob with its size limit, and reads an
// undecodable blob as no entry.
class Utf16BlobBackend final : public CredentialBackend {
public:
    explicit Utf16BlobBackend(std::unique_ptr<CredentialBytes> bytes) : m_bytes(std::move(bytes)) {}

    Result<std::optional<std::string>, CredentialError> read() override;
    Result<void, CredentialError> write(std::string_view text) override;
    Result<bool, CredentialError> remove() override;

private:
    std::unique_ptr<CredentialBytes> m_bytes;
};

}  // namespace vx::auth
