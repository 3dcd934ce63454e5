#include "shell/page_server.h"

#include "common/log.h"
#include "common/utf8.h"

#include <algorithm>
#include <sstream>

namespace vx::shell {
namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> out;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        std::string_view part = policy.substr(start,
                                              end == std::string_view::npos ? std::string_view::npos : end - start);
        std::istringstream words{std::string(part)};
        Directive d;
        std::string word;
        if (words >> d.name) {
            while (words >> word) d.sources.push_back(word);
            out.push_back(std::move(d));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

void add_sources(std::vector<Directive>& policy, const std::string& name, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& hashes) {
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == name; });
    if (it == policy.end()) {
        policy.push_back(Directive{name, {}});
        it = std::prev(policy.end());
    }
    auto& src = it->sources;
    if (std::find(src.begin(), src.end(), "'self'") == src.end()) src.push_back("'self'");
    for (const auto& n : nonces) src.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes) src.push_back(h);
}

}  // namespace

std::string normalise_request_path(std::string_view raw) {
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
            i += 2;
        } else {
            decoded.push_back(raw[i]);
        }
    }
    std::string path = sanitize_utf8(decoded);
    if (path.empty()) return "index.html";
    if (path.front() == '/') path.erase(0, 1);
    if (path.empty()) return "index.html";
    return path;
}

std::string content_type_for(std::string_view path) {
    struct Kind {
        const char* ext;
        const char* type;
    };
    static const Kind kinds[] = {
        {".html", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},
        {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},         {".ico", "image/x-icon"},
        {".txt", "text/plain"},        {".mp4", "video/mp4"},
        {".flac", "audio/flac"},       {".jsonl", "application/x-ndjson"},
    };
    for (const auto& k : kinds)
        if (ends_with(path, k.ext)) return k.type;
    return "application/octet-stream";
}

std::string build_csp(std::string_view policy, const std::vector<std::string>& script_nonces,
                      const std::vector<std::string>& script_hashes, const std::vector<std::string>& style_nonces,
                      const std::vector<std::string>& style_hashes) {
    auto directives = parse_policy(policy);
    add_sources(directives, "script-src", script_nonces, script_hashes);
    add_sources(directives, "style-src", style_nonces, style_hashes);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

PageServer::PageServer(const config::AssetTable* assets, std::string csp) : m_assets(assets), m_csp(std::move(csp)) {}

PageResponse PageServer::serve(std::string_view raw_path) const {
    PageResponse response;
    std::string path = normalise_request_path(raw_path);
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    std::optional<std::string> body;
    for (std::size_t i = 0; i < std::size(candidates) && m_assets != nullptr; ++i) {
        body = m_assets->get(candidates[i]);
        if (body) {
            response.path = candidates[i];
            if (i > 0) log::debug("vistrel_app_lib", "page request answered by a fallback", {{"path", candidates[i]}});
            break;
        }
    }
    if (!body) {
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "not found";
        return response;
    }
    response.body = std::move(*body);
    response.content_type = content_type_for(response.path);
    if (ends_with(response.path, ".html") && !m_csp.empty()) {
        auto hashes = m_assets->global_script_hashes();
        auto own = m_assets->document_script_hashes(response.path);
        hashes.insert(hashes.end(), own.begin(), own.end());
        // Our page builds carry no nonce placeholders, so no nonces are minted.
        response.csp = build_csp(m_csp, {}, hashes, {}, m_assets->style_hashes(response.path));
    }
    return response;
}

}  // namespace vx::shell
