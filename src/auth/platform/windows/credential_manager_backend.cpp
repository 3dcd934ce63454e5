// The token entry in the Windows Credential Manager: one generic credential, target
// "zelvane-session.com.zelvane.vistrel", user "zelvane-session", whose blob is the token set's
// JSON as UTF-16LE (encoding and the 2560-byte limit: credential_blob.cpp).
#ifndef _WIN32
#error "Windows back end"
#endif

#include "auth/credential_blob.h"

#include <windows.h>
#include <wincred.h>

#include <memory>
#include <string>

namespace vx::auth {
namespace {

// The account name, ".", the service name: the target other builds look for.
const wchar_t kTargetName[] = L"zelvane-session.com.zelvane.vistrel";
const wchar_t kUserName[] = L"zelvane-session";
const wchar_t kComment[] = L"Vistrel sign-in tokens";

struct CredentialFree {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

class CredentialManagerBytes final : public CredentialBytes {
public:
    Result<std::optional<std::vector<std::uint8_t>>, CredentialError> read_bytes() override {
        CREDENTIALW* raw = nullptr;
        if (!CredReadW(kTargetName, CRED_TYPE_GENERIC, 0, &raw)) {
            auto error = classify_windows_error(GetLastError());
            if (!error) return std::optional<std::vector<std::uint8_t>>();
            return fail(std::move(*error));
        }
        std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
        const auto* begin = credential->CredentialBlob;
        std::vector<std::uint8_t> blob(begin, begin + credential->CredentialBlobSize);
        return std::optional<std::vector<std::uint8_t>>(std::move(blob));
    }

    Result<void, CredentialError> write_bytes(const std::vector<std::uint8_t>& blob) override {
        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(kTargetName);
        credential.Comment = const_cast<wchar_t*>(kComment);
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = const_cast<BYTE*>(blob.data());
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = const_cast<wchar_t*>(L"");
        credential.UserName = const_cast<wchar_t*>(kUserName);
        if (!CredWriteW(&credential, 0)) {
            DWORD code = GetLastError();
            auto error = classify_windows_error(code);
            // A write cannot meet "no such entry"; should it say so anyway, it is still a failure.
            return fail(error ? std::move(*error) : storage_failure(windows_error_text(code)));
        }
        return {};
    }

    Result<bool, CredentialError> remove_bytes() override {
        if (!CredDeleteW(kTargetName, CRED_TYPE_GENERIC, 0)) {
            auto error = classify_windows_error(GetLastError());
            if (!error) return false;
            return fail(std::move(*error));
        }
        return true;
    }
};

}  // namespace

Result<std::unique_ptr<CredentialBackend>, CredentialError> open_platform_credential_backend() {
    return std::unique_ptr<CredentialBackend>(
        std::make_unique<Utf16BlobBackend>(std::make_unique<CredentialManagerBytes>()));
}

}  // namespace vx::auth
