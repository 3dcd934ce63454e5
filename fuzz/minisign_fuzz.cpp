// The minisign decoders: public keys (the file text and the Base64 setting), signatures checked
// against a fixed key, and the Base64 reader under both. The first byte picks the decoder; for a
// signature, the text after the first NUL is the signed file.
#include "shell/minisign.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// The public half of the updater tests' key pair.
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key 678DD9ABBDE5F6E6\n"
    "RWTm9uW9q9mNZ9pZZMBPCdUzIkZeZcrulOFSWW1xSP4aDeUPE4UrpQkp\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: (void)vx::shell::parse_minisign_key(text); break;
    case 1: (void)vx::shell::parse_minisign_key_setting(text); break;
    case 2: {
        static const auto key = vx::shell::parse_minisign_key(kPublicKey);
        if (!key) __builtin_trap();
        const auto nul = text.find('\0');
        const std::string_view signature = text.substr(0, nul);
        const std::string_view file = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
        (void)vx::shell::minisign_verify(*key, signature, file);
        break;
    }
    default: {
        auto bytes = vx::shell::base64_decode(text);
        if (bytes && bytes->size() > text.size() / 4 * 3) __builtin_trap();
        break;
    }
    }
    return 0;
}
