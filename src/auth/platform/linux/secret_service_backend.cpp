// The token entry in the Secret Service (libsecret): one item with the attributes service and
// account, holding the token set's JSON as UTF-8. There is no size cap and no fallback: when the
// service cannot be reached the operation fails.
#ifndef __linux__
#error "Linux back end"
#endif

#include "auth/credential_store.h"

#include "common/platform/linux/glib_handles.h"

#include <libsecret/secret.h>

#include <memory>

namespace vx::auth {
namespace {

const SecretSchema kSchema = {
    "com.zelvane.vistrel.TokenSet",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr const char* kLabel = "Vistrel sign-in (zelvane-session)";

struct SecretFree {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

// A bus that is missing or does not answer counts as "cannot reach"; everything else the service
// says (locked, refused, dismissed prompt) is a storage failure.
CredentialError to_credential_error(const GError* error) {
    std::string message = glib::message_of(error);
    bool unreachable = error->domain == G_IO_ERROR ||
                       (error->domain == G_DBUS_ERROR &&
                        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NO_SERVER ||
                         error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || error->code == G_DBUS_ERROR_SPAWN_FAILED ||
                         error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_DISCONNECTED));
    return unreachable ? storage_unavailable(message) : storage_failure(message);
}

class SecretServiceBackend final : public CredentialBackend {
public:
    Result<std::optional<std::string>, CredentialError> read() override {
        glib::ErrorPtr error;
        SecretPtr secret(secret_password_lookup_sync(&kSchema, nullptr, glib::ErrorOut(error), "service",
                                                     kCredentialService, "account", kCredentialAccount, nullptr));
        if (error) return fail(to_credential_error(error.get()));
        if (secret) {
            std::string text(secret.get());
            if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
                return std::optional<std::string>();
            return std::optional<std::string>(std::move(text));
        }
        // A lookup skips locked items without saying so; a locked entry must not read as "none".
        return locked_or_absent();
    }

    Result<void, CredentialError> write(std::string_view text) override {
        std::string value(text);
        glib::ErrorPtr error;
        gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, kLabel, value.c_str(), nullptr,
                                                 glib::ErrorOut(error), "service", kCredentialService, "account",
                                                 kCredentialAccount, nullptr);
        if (error) return fail(to_credential_error(error.get()));
        if (!ok) return fail(storage_failure("the secret service refused the item"));
        return {};
    }

    Result<bool, CredentialError> remove() override {
        glib::ErrorPtr error;
        gboolean removed = secret_password_clear_sync(&kSchema, nullptr, glib::ErrorOut(error), "service",
                                                      kCredentialService, "account", kCredentialAccount, nullptr);
        if (error) return fail(to_credential_error(error.get()));
        return removed != FALSE;
    }

private:
    Result<std::optional<std::string>, CredentialError> locked_or_absent() {
        glib::ErrorPtr error;
        glib::ObjectListPtr items(secret_password_search_sync(&kSchema, SECRET_SEARCH_ALL, nullptr,
                                                              glib::ErrorOut(error), "service", kCredentialService,
                                                              "account", kCredentialAccount, nullptr));
        if (error) return fail(to_credential_error(error.get()));
        if (items) return fail(storage_failure("the entry is in a locked collection"));
        return std::optional<std::string>();
    }
};

}  // namespace

Result<std::unique_ptr<CredentialBackend>, CredentialError> open_platform_credential_backend() {
    return std::unique_ptr<CredentialBackend>(std::make_unique<SecretServiceBackend>());
}

}  // namespace vx::auth
