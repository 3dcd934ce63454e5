#include "upload/backend.h"

#include "common/json.h"
#include "common/utf8.h"
#include "common/http_status.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/url.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vx::upload {
namespace {

constexpr std::string_view kRedacted = "[redacted]";
// Room for one presigned URL in a create or sign answer, and for the rest of such an answer.
constexpr std::size_t kAnswerBytesPerUrl = 8192;
constexpr std::size_t kAnswerBaseBytes = 64u << 10;
// Secrets remembered from presigned URLs before the oldest are forgotten.
constexpr std::size_t kMaxRememberedSecrets = 65536;

UploadError decode_error(std::string detail) { return UploadError::http(HttpError::decode(std::move(detail)).text()); }

Result<vx::json, UploadError> parse_object(std::string_view body) {
    // The parser recurses per level; a deep answer is refused before it gets there.
    if (!within_nesting_limit(body, kMaxAnswerNesting))
        return vx::fail(decode_error(fmt::format("nested deeper than {} levels", kMaxAnswerNesting)));
    std::optional<vx::json> value = vx::parse_json_strict(body);
    if (!value) return vx::fail(decode_error("not a JSON document, or a key named twice"));
    if (!value->is_object()) return vx::fail(decode_error("expected a JSON object"));
    return std::move(*value);
}

Result<std::string, UploadError> string_member(const vx::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return vx::fail(decode_error(fmt::format("missing field `{}`", name)));
    if (!it->is_string()) return vx::fail(decode_error(fmt::format("invalid type for `{}`: expected a string", name)));
    return it->get<std::string>();
}

Result<const vx::json*, UploadError> array_member(const vx::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return vx::fail(decode_error(fmt::format("missing field `{}`", name)));
    if (!it->is_array()) return vx::fail(decode_error(fmt::format("invalid type for `{}`: expected an array", name)));
    return &*it;
}

std::size_t url_answer_cap(std::size_t urls) {
    return kAnswerBaseBytes + std::min<std::size_t>(urls, 100000) * kAnswerBytesPerUrl;
}

bool secret_parameter(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("signature") != std::string::npos || lower.find("credential") != std::string::npos ||
           lower.find("token") != std::string::npos;
}

}  // namespace

bool within_nesting_limit(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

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

std::string create_upload_body(std::string_view key, std::uint32_t parts) {
    vx::ordered_json body;
    body["key"] = key;
    body["parts"] = parts;
    return vx::dump(body);
}

std::string sign_parts_body(std::string_view key, std::string_view upload_id,
                            const std::vector<std::uint32_t>& part_numbers) {
    vx::ordered_json body;
    body["key"] = key;
    body["upload_id"] = upload_id;
    body["part_numbers"] = part_numbers;
    return vx::dump(body);
}

std::string complete_upload_body(std::string_view key, std::string_view upload_id,
                                 const std::vector<CompletedPart>& parts) {
    vx::ordered_json list = vx::ordered_json::array();
    for (const CompletedPart& part : parts) {
        vx::ordered_json item;
        item["part_number"] = part.part_number;
        item["etag"] = part.etag;
        list.push_back(std::move(item));
    }
    vx::ordered_json body;
    body["key"] = key;
    body["upload_id"] = upload_id;
    body["parts"] = std::move(list);
    return vx::dump(body);
}

std::string abort_upload_body(std::string_view key, std::string_view upload_id) {
    vx::ordered_json body;
    body["key"] = key;
    body["upload_id"] = upload_id;
    return vx::dump(body);
}

std::string presign_put_body(std::string_view key) {
    vx::ordered_json body;
    body["key"] = key;
    return vx::dump(body);
}

Result<CreatedUpload, UploadError> decode_created_upload(std::string_view body) {
    vx::json object = VX_TRY(parse_object(body));
    CreatedUpload created;
    created.upload_id = VX_TRY(string_member(object, "upload_id"));
    const vx::json* urls = VX_TRY(array_member(object, "part_urls"));
    for (const vx::json& url : *urls) {
        if (!url.is_string()) return vx::fail(decode_error("invalid type in `part_urls`: expected a string"));
        created.part_urls.push_back(url.get<std::string>());
    }
    return created;
}

Result<std::vector<SignedPart>, UploadError> decode_signed_parts(std::string_view body) {
    vx::json object = VX_TRY(parse_object(body));
    const vx::json* parts = VX_TRY(array_member(object, "parts"));
    std::vector<SignedPart> out;
    for (const vx::json& item : *parts) {
        if (!item.is_object()) return vx::fail(decode_error("invalid type in `parts`: expected an object"));
        auto number = item.find("part_number");
        if (number == item.end()) return vx::fail(decode_error("missing field `part_number`"));
        if (!number->is_number_unsigned() || number->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return vx::fail(decode_error("invalid type for `part_number`: expected an unsigned 32-bit integer"));
        }
        SignedPart part;
        part.part_number = static_cast<std::uint32_t>(number->get<std::uint64_t>());
        part.url = VX_TRY(string_member(item, "url"));
        out.push_back(std::move(part));
    }
    return out;
}

Result<std::string, UploadError> decode_presigned_put(std::string_view body) {
    vx::json object = VX_TRY(parse_object(body));
    return string_member(object, "url");
}

Result<HttpResponse, UploadError> check_response(HttpResponse response, const std::vector<std::string>& secrets) {
    if (response.status >= 200 && response.status <= 299) return response;
    bool cut = response.body_truncated || response.body.size() > kMaxErrorBodyBytes;
    // Secrets go before the cut, so no piece of one is left at the cut's edge.
    std::string scrubbed = scrub_secrets(std::move(response.body), secrets);
    std::string body = vx::sanitize_utf8(std::string_view(scrubbed).substr(0, kMaxErrorBodyBytes));
    if (cut) body += "…";
    return vx::fail(UploadError::backend(fmt::format("HTTP {}: {}", vx::http_status_line(response.status), body)));
}

Result<HttpResponse, UploadError> check_part_response(HttpResponse response) {
    if (response.status == 403) return vx::fail(UploadError::presign_expired());
    if (response.status >= 400 && response.status <= 599)
        return vx::fail(UploadError::http(HttpError::status(response.status).text()));
    return response;
}

std::vector<PartUrl> collect_part_urls(const std::vector<PlannedPart>& pending,
                                       const std::vector<std::string>& part_urls) {
    std::vector<PartUrl> out;
    out.reserve(pending.size());
    for (const PlannedPart& part : pending) out.emplace_back(part.part_number, part_urls.at(part.part_number - 1));
    return out;
}

HttpBackend::HttpBackend(std::shared_ptr<HttpClient> client, std::string base_url, TokenProvider token_provider)
    : m_client(std::move(client)), m_base_url(std::move(base_url)), m_token_provider(std::move(token_provider)) {
    while (!m_base_url.empty() && m_base_url.back() == '/') m_base_url.pop_back();
}

HttpRequest HttpBackend::build_api_request(std::string_view path) const {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = m_base_url + std::string(path);
    std::optional<std::string> token = m_token_provider ? m_token_provider() : std::nullopt;
    // A token unfit for a header is caught by the client before sending (builder error).
    if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
    return request;
}

void HttpBackend::remember_url_secrets(std::string_view url) {
    if (m_url_secrets.size() > kMaxRememberedSecrets) m_url_secrets.clear();
    for (std::string& secret : url_secrets(url)) m_url_secrets.insert(std::move(secret));
}

Result<HttpResponse, UploadError> HttpBackend::post_json(std::string_view path, const std::string& body,
                                                         BodyRead body_read, std::size_t max_answer_bytes,
                                                         AnswerWait wait) {
    HttpRequest request = build_api_request(path);
    std::vector<std::string> secrets(m_url_secrets.begin(), m_url_secrets.end());
    for (const HttpHeader& header : request.headers) {
        // The token alone, so an echo of it in any form of header or text is caught.
        if (header.name == "Authorization") secrets.push_back(header.value.substr(std::string_view("Bearer ").size()));
    }
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
    request.max_body_bytes = max_answer_bytes;
    request.answer_wait = wait;
    auto sent = m_client->send(request, body_read);
    if (!sent) return vx::fail(UploadError::http(sent.error().text()));
    return check_response(std::move(*sent), secrets);
}

Result<std::string_view, UploadError> HttpBackend::whole_body(const HttpResponse& response) const {
    if (response.body_truncated)
        return vx::fail(decode_error(fmt::format("answer longer than {} bytes", response.body.size())));
    return std::string_view(response.body);
}

Result<CreatedUpload, UploadError> HttpBackend::create_upload(std::string_view key, std::uint32_t parts) {
    HttpResponse response = VX_TRY(post_json("/v1/uploads", create_upload_body(key, parts), BodyRead::Keep,
                                             url_answer_cap(parts), AnswerWait::Normal));
    auto body = whole_body(response);
    auto created = body ? decode_created_upload(*body) : Result<CreatedUpload, UploadError>(vx::fail(body.error()));
    if (!created) {
        // The answer is refused, but the backend may have created an upload all the same.
        if (auto id = created_upload_id(response.body)) abort_rejected_upload(key, *id);
        return vx::fail(std::move(created).error());
    }
    for (const std::string& url : created->part_urls) remember_url_secrets(url);
    return created;
}

void HttpBackend::abort_rejected_upload(std::string_view key, std::string_view upload_id) {
    if (auto aborted = abort_upload(key, upload_id); !aborted)
        vx::log::warn(kLogTarget, "aborting a rejected upload errored", {{"error", aborted.error().text()}});
}

Result<std::vector<SignedPart>, UploadError> HttpBackend::presign_parts(
    std::string_view key, std::string_view upload_id, const std::vector<std::uint32_t>& part_numbers) {
    HttpResponse response = VX_TRY(post_json("/v1/uploads/parts", sign_parts_body(key, upload_id, part_numbers),
                                             BodyRead::Keep, url_answer_cap(part_numbers.size()), AnswerWait::Normal));
    std::string_view body = VX_TRY(whole_body(response));
    auto parts = VX_TRY(decode_signed_parts(body));
    for (const SignedPart& part : parts) remember_url_secrets(part.url);
    return parts;
}

Result<std::string, UploadError> HttpBackend::presign_put(std::string_view key) {
    HttpResponse response = VX_TRY(
        post_json("/v1/uploads/put", presign_put_body(key), BodyRead::Keep, url_answer_cap(1), AnswerWait::Normal));
    std::string_view body = VX_TRY(whole_body(response));
    std::string url = VX_TRY(decode_presigned_put(body));
    remember_url_secrets(url);
    return url;
}

Result<void, UploadError> HttpBackend::complete_upload(std::string_view key, std::string_view upload_id,
                                                       const std::vector<CompletedPart>& parts) {
    VX_TRY(post_json("/v1/uploads/complete", complete_upload_body(key, upload_id, parts), BodyRead::Discard, 0,
                     AnswerWait::Long));
    return {};
}

Result<void, UploadError> HttpBackend::abort_upload(std::string_view key, std::string_view upload_id) {
    VX_TRY(post_json("/v1/uploads/abort", abort_upload_body(key, upload_id), BodyRead::Discard, 0, AnswerWait::Long));
    return {};
}

namespace {

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// The end (one past the closing quote) of the JSON string that opens at `at`; npos when the text
// ends first.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// The end of the JSON value that begins at `at` (objects and arrays by their brackets, strings
// skipped whole); npos when the text ends first.
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::string_view::npos;
    if (text[at] == '"') return string_end(text, at);
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i);
            if (i == std::string_view::npos) return i;
            --i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::optional<std::string> decoded_string(std::string_view quoted) {
    std::optional<vx::json> value = vx::parse_json(quoted);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The top-level "upload_id" member of an answer that was cut short: read member by member for as
// far as the text goes, so an id that comes before the cut is found.
std::optional<std::string> upload_id_in_prefix(std::string_view text) {
    std::size_t at = skip_blanks(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    at = skip_blanks(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const std::size_t key_end = string_end(text, at);
        if (key_end == std::string_view::npos) return std::nullopt;
        const std::optional<std::string> key = decoded_string(text.substr(at, key_end - at));
        at = skip_blanks(text, key_end);
        if (!key || at >= text.size() || text[at] != ':') return std::nullopt;
        at = skip_blanks(text, at + 1);
        const std::size_t end = value_end(text, at);
        if (end == std::string_view::npos) return std::nullopt;
        if (*key == "upload_id") {
            if (text[at] != '"') return std::nullopt;
            return decoded_string(text.substr(at, end - at));
        }
        at = skip_blanks(text, end);
        if (at >= text.size() || text[at] != ',') return std::nullopt;
        at = skip_blanks(text, at + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> created_upload_id(std::string_view body) {
    if (!within_nesting_limit(body, kMaxAnswerNesting)) return std::nullopt;
    std::optional<std::string> id;
    if (std::optional<vx::json> value = vx::parse_json(body)) {
        if (!value->is_object()) return std::nullopt;
        auto it = value->find("upload_id");
        if (it != value->end() && it->is_string()) id = it->get<std::string>();
    } else {
        id = upload_id_in_prefix(body);
    }
    if (!id || id->empty()) return std::nullopt;
    return id;
}

}  // namespace vx::upload
