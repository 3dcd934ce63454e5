#include "upload/backend.h"

#include "common/json.h"
#include "common/utf8.h"
#include "common/http_status.h"

#include <fmt/format.h>

#include <limits>

namespace vx::upload {
namespace {

UploadError decode_error(std::string detail) { return UploadError::http(HttpError::decode(std::move(detail)).text()); }

Result<vx::json, UploadError> parse_object(std::string_view body) {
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

}  // namespace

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
        if (!number->is_number_unsigned() ||
            number->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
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

Result<HttpResponse, UploadError> check_response(HttpResponse response) {
    if (response.status >= 200 && response.status <= 299) return response;
    bool cut = response.body_truncated || response.body.size() > kMaxErrorBodyBytes;
    std::string body = vx::sanitize_utf8(std::string_view(response.body).substr(0, kMaxErrorBodyBytes));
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

Result<HttpResponse, UploadError> HttpBackend::post_json(std::string_view path, const std::string& body,
                                                         BodyRead body_read) {
    HttpRequest request = build_api_request(path);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
    auto sent = m_client->send(request, body_read);
    if (!sent) return vx::fail(UploadError::http(sent.error().text()));
    return check_response(std::move(*sent));
}

Result<CreatedUpload, UploadError> HttpBackend::create_upload(std::string_view key, std::uint32_t parts) {
    HttpResponse response = VX_TRY(post_json("/v1/uploads", create_upload_body(key, parts), BodyRead::Keep));
    return decode_created_upload(response.body);
}

Result<std::vector<SignedPart>, UploadError> HttpBackend::presign_parts(std::string_view key,
                                                                        std::string_view upload_id,
                                                                        const std::vector<std::uint32_t>& part_numbers) {
    HttpResponse response =
        VX_TRY(post_json("/v1/uploads/parts", sign_parts_body(key, upload_id, part_numbers), BodyRead::Keep));
    return decode_signed_parts(response.body);
}

Result<std::string, UploadError> HttpBackend::presign_put(std::string_view key) {
    HttpResponse response = VX_TRY(post_json("/v1/uploads/put", presign_put_body(key), BodyRead::Keep));
    return decode_presigned_put(response.body);
}

Result<void, UploadError> HttpBackend::complete_upload(std::string_view key, std::string_view upload_id,
                                                       const std::vector<CompletedPart>& parts) {
    VX_TRY(post_json("/v1/uploads/complete", complete_upload_body(key, upload_id, parts), BodyRead::Keep));
    return {};
}

Result<void, UploadError> HttpBackend::abort_upload(std::string_view key, std::string_view upload_id) {
    VX_TRY(post_json("/v1/uploads/abort", abort_upload_body(key, upload_id), BodyRead::Keep));
    return {};
}

}  // namespace vx::upload
