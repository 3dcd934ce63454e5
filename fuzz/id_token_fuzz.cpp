// Feeds arbitrary bytes to the id_token reader twice: as the token text itself (segments, strict
// base64url), and as the claims JSON inside a well-formed token, so the JSON is reached directly.

#include "auth/pkce.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)vx::auth::decode_id_claims(text);

    // Strict decoding has one text per byte string: decoding and encoding again gives the input.
    if (auto bytes = vx::auth::base64url_decode(text)) {
        if (vx::auth::base64url_encode(bytes->data(), bytes->size()) != text) __builtin_trap();
    }

    const std::string token = "eyJhbGciOiJub25lIn0." + vx::auth::base64url_encode(data, size) + ".c2ln";
    (void)vx::auth::decode_id_claims(token);
    return 0;
}
