#pragma once

// Helpers of the updater's tests: the committed minisign fixtures and small text tools.

#include "common/json.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vx::shell::testing {

inline const std::filesystem::path kData = std::filesystem::path(VX_SHELL_TESTDATA) / "updater";

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string b64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A manifest offering `version` for Linux at `url`, signed by `signature_text` (a .minisig's text).
inline std::string manifest(const std::string& version, const std::string& url, const std::string& signature_text) {
    ordered_json m = {{"version", version},
                      {"notes", "fixes"},
                      {"pub_date", "2026-12-01T00:00:00Z"},
                      {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", b64(signature_text)}}}}}};
    return dump(m);
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace vx::shell::testing
