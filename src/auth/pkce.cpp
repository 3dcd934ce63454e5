#include "auth/pkce.h"

#include "auth/strict_json.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace vx::auth {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

Result<std::string, std::string> random_encoded() {
    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail(std::string("the secure random generator failed"));
    return base64url_encode(bytes.data(), bytes.size());
}

}  // namespace

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    if (size - i == 1) {
        std::uint32_t n = data[i] << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
    } else if (size - i == 2) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = alphabet_index(c);
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // What is left must be unused padding bits, all zero.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

Pkce pkce_challenge(std::string verifier) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    std::string challenge = base64url_encode(digest.data(), digest.size());
    return Pkce{std::move(verifier), std::move(challenge)};
}

Result<Pkce, std::string> Pkce::generate() { return pkce_challenge(VX_TRY(random_encoded())); }

Result<std::string, std::string> random_state() { return random_encoded(); }

std::optional<IdClaims> decode_id_claims(std::string_view id_token) {
    std::size_t first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = id_token.substr(first + 1);
    std::string_view payload = rest.substr(0, rest.find('.'));
    auto bytes = base64url_decode(payload);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    auto object = detail::parse_object(text);
    if (!object) return std::nullopt;
    auto sub = detail::required_string(*object, "sub");
    auto email = detail::optional_string(*object, "email");
    auto name = detail::optional_string(*object, "name");
    if (!sub || !email || !name) return std::nullopt;
    return IdClaims{*sub, *email, *name};
}

}  // namespace vx::auth
