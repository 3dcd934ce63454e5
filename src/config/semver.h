#pragma once

// Semantic versions (2.0.0): parsing and precedence. Build metadata is kept but never compared.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
    std::string build;

    // Nothing when the text is not a version (no leading "v", no leading zeros, no empty parts).
    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

// Precedence: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta.2 < 1.0.0-beta.11 < 1.0.0.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace vx::config
