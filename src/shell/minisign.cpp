#include "shell/minisign.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace vx::shell {
namespace {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

bool ed25519_verify(const std::uint8_t* key, std::string_view message, const std::uint8_t* signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), &EVP_MD_free);
    if (!md) return std::nullopt;
    unsigned char digest[64];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, md.get(), nullptr) != 1 || size != 64) return std::nullopt;
    return std::string(reinterpret_cast<char*>(digest), 64);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                  (c == '=' && i >= text.size() - 2);
        if (!ok) return std::nullopt;
    }
    if (text[text.size() - 2] == '=' && text.back() != '=') return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as output bytes.
    std::size_t padding = (text.back() == '=') + (text[text.size() - 2] == '=');
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

Result<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    auto all = lines(text);
    if (all.empty()) return fail(std::string("the update public key is empty"));
    std::string_view key_line = all.back();
    if (all.size() > 2 || (all.size() == 2 && all[0].rfind("untrusted comment:", 0) != 0))
        return fail(std::string("the update public key is not a minisign public key"));
    auto raw = base64_decode(key_line);
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return fail(std::string("the update public key is not a minisign Ed25519 public key"));
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

Result<MinisignKey, std::string> parse_minisign_key_setting(std::string_view base64) {
    auto text = base64_decode(base64);
    if (!text) return fail(std::string("the update public key is not valid Base64"));
    return parse_minisign_key(*text);
}

Result<VerifiedSignature, std::string> minisign_verify(const MinisignKey& key, std::string_view signature,
                                                       std::string_view data) {
    auto all = lines(signature);
    if (all.size() != 4 || all[0].rfind("untrusted comment:", 0) != 0 || all[2].rfind("trusted comment: ", 0) != 0)
        return fail(std::string("the update signature is not a minisign signature"));
    auto sig = base64_decode(all[1]);
    if (!sig || sig->size() != 74) return fail(std::string("the update signature is not a minisign signature"));
    std::string algorithm = sig->substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed")
        return fail(std::string("the update signature uses an unsupported algorithm"));
    if (!std::equal(key.id.begin(), key.id.end(), reinterpret_cast<const std::uint8_t*>(sig->data() + 2)))
        return fail(std::string("the update was signed with another key"));
    const auto* file_sig = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);

    std::string_view trusted = all[2].substr(std::string_view("trusted comment: ").size());
    auto global = base64_decode(all[3]);
    if (!global || global->size() != 64) return fail(std::string("the update signature is not a minisign signature"));
    std::string global_message = sig->substr(10, 64) + std::string(trusted);
    if (!ed25519_verify(key.key.data(), global_message, reinterpret_cast<const std::uint8_t*>(global->data())))
        return fail(std::string("the update signature's trusted comment does not verify"));

    bool ok = false;
    if (algorithm == "ED") {
        auto digest = blake2b512(data);
        if (!digest) return fail(std::string("BLAKE2b-512 is not available"));
        ok = ed25519_verify(key.key.data(), *digest, file_sig);
    } else {
        ok = ed25519_verify(key.key.data(), data, file_sig);
    }
    if (!ok) return fail(std::string("the update's signature does not match its file"));
    return VerifiedSignature{std::string(trusted)};
}

}  // namespace vx::shell
