#include "auth/credential_blob.h"

#include "common/utf8.h"

#include <fmt/format.h>

namespace vx::auth {

CredentialError storage_failure(const std::string& cause) {
    return {CredentialErrorKind::Failure, "Platform secure storage failure: " + cause};
}

CredentialError storage_unavailable(const std::string& cause) {
    return {CredentialErrorKind::Unavailable, "Couldn't access platform secure storage: " + cause};
}

CredentialError too_long(std::string_view attribute, std::size_t limit) {
    return {CredentialErrorKind::Failure,
            fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}

Result<std::vector<std::uint8_t>, CredentialError> encode_credential_blob(std::string_view text) {
    std::u16string units = vx::utf8_to_utf16(text);
    if (units.size() * 2 > kMaxCredentialBlobBytes) return fail(too_long(kBlobAttribute, kMaxCredentialBlobBytes));
    std::vector<std::uint8_t> blob;
    blob.reserve(units.size() * 2);
    for (char16_t unit : units) {
        blob.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        blob.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return blob;
}

std::optional<std::string> decode_credential_blob(const std::uint8_t* data, std::size_t size) {
    if (size % 2 != 0) return std::nullopt;
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return vx::utf16_to_utf8_strict(units);
}

std::string windows_error_text(std::uint32_t code) {
    switch (code) {
    case 87: return "Windows ERROR_INVALID_PARAMETER";
    case 1004: return "Windows ERROR_INVALID_FLAGS";
    case kErrorNotFound: return "Windows ERROR_NOT_FOUND";
    case kErrorNoSuchLogonSession: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 2202: return "Windows ERROR_BAD_USERNAME";
    default: return fmt::format("Windows error code {}", code);
    }
}

std::optional<CredentialError> classify_windows_error(std::uint32_t code) {
    if (code == kErrorNotFound) return std::nullopt;
    if (code == kErrorNoSuchLogonSession) return storage_unavailable(windows_error_text(code));
    return storage_failure(windows_error_text(code));
}

}  // namespace vx::auth

namespace vx::auth {

Result<std::optional<std::string>, CredentialError> Utf16BlobBackend::read() {
    auto blob = VX_TRY(m_bytes->read_bytes());
    if (!blob) return std::optional<std::string>();
    return decode_credential_blob(blob->data(), blob->size());
}

Result<void, CredentialError> Utf16BlobBackend::write(std::string_view text) {
    auto blob = VX_TRY(encode_credential_blob(text));
    return m_bytes->write_bytes(blob);
}

Result<bool, CredentialError> Utf16BlobBackend::remove() { return m_bytes->remove_bytes(); }

}  // namespace vx::auth
