#pragma once

// The sign-in's one-time values (PKCE S256 pair and state) and the reading of the id_token.

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::auth {

// Base64 with the URL-safe alphabet ("-" and "_"), no padding.
std::string base64url_encode(const std::uint8_t* data, std::size_t size);
// The strict reverse: refuses "=", other characters, a length of 1 mod 4 and non-zero unused bits.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

struct Pkce {
    std::string verifier;   // 43 characters: 32 random bytes, encoded
    std::string challenge;  // 43 characters: SHA-256 of the verifier's text, encoded

    // 32 bytes from the system's secure generator; fails rather than use anything weaker.
    [[nodiscard]] static Result<Pkce, std::string> generate();
};

Pkce pkce_challenge(std::string verifier);

// 32 further random bytes, encoded like the verifier.
[[nodiscard]] Result<std::string, std::string> random_state();

struct IdClaims {
    std::string sub;
    std::optional<std::string> email;
    std::optional<std::string> name;
};

// The claims in the token's second segment. Nothing when it is missing, not strict base64url, or
// not an object with a string "sub" (email and name: string or null) and no member named twice.
// The signature is not checked: the token comes straight from our own code exchange.
std::optional<IdClaims> decode_id_claims(std::string_view id_token);

}  // namespace vx::auth
