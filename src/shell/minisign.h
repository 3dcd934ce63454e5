#pragma once

// Checking minisign signatures: Ed25519 over the BLAKE2b-512 digest of the file ("ED", the
// default) or over the file itself (the legacy "Ed"), plus the global signature that binds the
// trusted comment.

#include "common/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// From the text of a public-key file ("untrusted comment: ..." then the key line), or from the
// key line alone.
Result<MinisignKey, std::string> parse_minisign_key(std::string_view text);
// From the Base64 of a public-key file (the updater's "pubkey" setting).
Result<MinisignKey, std::string> parse_minisign_key_setting(std::string_view base64);

struct VerifiedSignature {
    std::string trusted_comment;
};

// `signature` is the text of a .minisig file.
Result<VerifiedSignature, std::string> minisign_verify(const MinisignKey& key, std::string_view signature,
                                                       std::string_view data);

// Strict standard Base64 (with padding); nothing on any other character or length.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vx::shell
