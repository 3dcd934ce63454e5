#include "common/web_url.h"

#include <algorithm>
#include <cctype>

namespace vx {
namespace {

bool is_special(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::string default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return "";
}

bool forbidden_host_char(char c) {
    using namespace std::string_view_literals;
    // The literal operator keeps the leading NUL that a plain char pointer would end at.
    static constexpr std::string_view forbidden = "\0\t\n\r #/:<>?@[\\]^|%"sv;
    return forbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 ||
           static_cast<unsigned char>(c) == 0x7F;
}

std::string percent_encode(std::string_view s, std::string_view also) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || also.find(ch) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string percent_encode_path(std::string_view s) { return percent_encode(s, "\"<>`{}"); }

// The user name and password: the path set plus the characters that would end or split them.
std::string percent_encode_userinfo(std::string_view s) { return percent_encode(s, "\"<>`{}/:;=@[\\]^|?#"); }

// A control character other than tab and line breaks, which the parser removes: C0, DEL and the
// C1 controls (U+0080 to U+009F, as UTF-8). A launcher takes a C string, so a NUL would cut the
// URL short of what was checked.
bool has_refused_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

bool valid_ipv6_literal(std::string_view inside) {
    if (inside.empty()) return false;
    return std::all_of(inside.begin(), inside.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view input) {
    if (has_refused_control(input)) return std::nullopt;
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string text;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    // Removing line breaks can join the two bytes of a C1 control ("\xC2\r\x85").
    if (has_refused_control(text)) return std::nullopt;

    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string rest = text.substr(colon + 1);
    if (!is_special(scheme)) return WebUrl{scheme, scheme + ":" + percent_encode_path(rest)};

    std::replace(rest.begin(), rest.end(), '\\', '/');
    std::size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    rest = rest.substr(slashes);
    if (scheme == "file") return WebUrl{scheme, "file:///" + percent_encode_path(rest)};

    std::size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    std::string tail = end == std::string::npos ? "" : rest.substr(end);
    std::string userinfo;
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    std::string host = authority, port;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!valid_ipv6_literal(std::string_view(host).substr(1, host.size() - 2))) return std::nullopt;
        for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!port.empty()) {
            if (port.front() != ':') return std::nullopt;
            port.erase(0, 1);
        }
    } else if (auto pc = host.rfind(':'); pc != std::string::npos) {
        port = host.substr(pc + 1);
        host = host.substr(0, pc);
    }
    if (host.empty()) return std::nullopt;
    if (host.front() != '[') {
        for (char& c : host) {
            if (forbidden_host_char(c)) return std::nullopt;
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (!port.empty()) {
        if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
        if (port.size() > 5 || std::stoul(port) > 65535) return std::nullopt;
        if (port == default_port(scheme)) port.clear();
    }
    std::string path = tail, query_fragment;
    if (auto q = tail.find_first_of("?#"); q != std::string::npos) {
        path = tail.substr(0, q);
        query_fragment = tail.substr(q);
    }
    if (path.empty()) path = "/";
    std::string credentials;
    if (!userinfo.empty()) {
        const auto colon_at = userinfo.find(':');
        credentials = percent_encode_userinfo(userinfo.substr(0, colon_at));
        if (colon_at != std::string::npos) {
            std::string password = percent_encode_userinfo(userinfo.substr(colon_at + 1));
            if (!password.empty()) credentials += ":" + password;
        }
        if (!credentials.empty()) credentials += "@";
    }
    std::string href = scheme + "://" + credentials + host + (port.empty() ? "" : ":" + port) +
                       percent_encode_path(path) + percent_encode_path(query_fragment);
    return WebUrl{scheme, href};
}

}  // namespace vx
