#pragma once

// Fixed values of the sign-in and of the token refresh, and the two settings (issuer origin and
// resource indicator) with their compiled-in defaults.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vx::auth {

inline constexpr const char* kClientId = "vistrel-desktop";
inline constexpr const char* kScope = "openid profile email offline_access";
inline constexpr const char* kIssuerVariable = "VX_ZELVANE_ISSUER";
inline constexpr const char* kAuthorizePath = "/api/auth/oauth2/authorize";
inline constexpr const char* kTokenPath = "/api/auth/oauth2/token";
inline constexpr const char* kLogTarget = "vistrel_app_lib::auth";

// Loopback ports tried in this order for the sign-in's redirect.
inline constexpr std::array<std::uint16_t, 5> kCallbackPorts = {8765, 8766, 8767, 8768, 8769};

// How long a sign-in waits for the browser's redirect, counted from opening the browser.
inline constexpr std::chrono::seconds kCallbackWait{300};
// Overall limit of one request to the sign-in server.
inline constexpr std::chrono::seconds kTokenRequestTimeout{15};
// Caps on what is kept of the sign-in server's answers. A token answer is a few KiB even with a
// large id_token; an error answer is read only for its short "error" code.
inline constexpr std::size_t kTokenAnswerLimitBytes = std::size_t{256} * 1024;
inline constexpr std::size_t kErrorBodyLimitBytes = std::size_t{16} * 1024;
// Token refresh: first check at once, then on this grid; renew when this little lifetime is left.
inline constexpr std::chrono::seconds kRefreshPeriod{60};
inline constexpr std::uint64_t kRefreshLeadSecs = 300;

struct AuthSettings {
    // Origin of the sign-in server, used when VX_ZELVANE_ISSUER is unset or blank.
    std::string default_issuer = "https://zelvane.com";
    // The `resource` sent with both grants.
    std::string resource = "https://zelvane.com/api";
};

}  // namespace vx::auth
