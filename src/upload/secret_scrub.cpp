#include "upload/secret_scrub.h"

#include "common/url.h"

#include <algorithm>
#include <cctype>

namespace vx::upload {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool secret_parameter(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("signature") != std::string::npos || lower.find("credential") != std::string::npos ||
           lower.find("token") != std::string::npos;
}

}  // namespace

std::vector<std::string> url_secrets(std::string_view url) {
    std::vector<std::string> out;
    std::size_t query = url.find('?');
    if (query == std::string_view::npos) return out;
    std::string_view rest = url.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto pairs = vx::parse_form_urlencoded(piece);
        if (pairs.empty() || pairs[0].second.empty() || !secret_parameter(pairs[0].first)) continue;
        // As it appears in the URL, and decoded (an echo may carry either).
        std::string_view raw = piece.substr(piece.find('=') + 1);
        out.emplace_back(raw);
        if (pairs[0].second != raw) out.push_back(std::move(pairs[0].second));
    }
    return out;
}

std::string scrub_secrets(std::string text, const std::vector<std::string>& given) {
    // Longest first, so a secret that holds another is not broken up and left in pieces.
    std::vector<std::string> secrets = given;
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
            text.replace(pos, secret.size(), kRedacted);
            pos += kRedacted.size();
        }
    }
    // A body cut at its cap may end inside a secret: its beginning goes too.
    constexpr std::size_t kShortestTail = 4;
    for (const std::string& secret : secrets) {
        for (std::size_t k = std::min(secret.size() - (secret.empty() ? 0 : 1), text.size()); k >= kShortestTail; --k) {
            if (text.compare(text.size() - k, k, secret, 0, k) == 0) {
                text.replace(text.size() - k, k, kRedacted);
                break;
            }
        }
    }
    return text;
}

}  // namespace vx::upload
