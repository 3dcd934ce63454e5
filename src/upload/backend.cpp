#include "upload/backend.h"

#include "common/log.h"
#include "upload/plan.h"
#include "upload/secret_scrub.h"

#include <algorithm>

namespace vx::upload {
namespace {

// Room for one presigned URL in a create or sign answer, and for the rest of such an answer.
constexpr std::size_t kAnswerBytesPerUrl = 8192;
constexpr std::size_t kAnswerBaseBytes = 64u << 10;
// Secrets remembered from presigned URLs before the oldest are forgotten.
constexpr std::size_t kMaxRememberedSecrets = 65536;

std::size_t url_answer_cap(std::size_t urls) {
    return kAnswerBaseBytes + std::min<std::size_t>(urls, 100000) * kAnswerBytesPerUrl;
}

}  // namespace

HttpBackend::HttpBackend(std::shared_ptr<http::HttpClient> client, std::string base_url, TokenProvider token_provider)
    : m_client(std::move(client)), m_base_url(std::move(base_url)), m_token_provider(std::move(token_provider)) {
    while (!m_base_url.empty() && m_base_url.back() == '/') m_base_url.pop_back();
}

http::HttpRequest HttpBackend::build_api_request(std::string_view path) const {
    return api_request(path, m_token_provider ? m_token_provider() : std::nullopt);
}

http::HttpRequest HttpBackend::api_request(std::string_view path, const std::optional<std::string>& token) const {
    http::HttpRequest request;
    request.method = http::HttpMethod::Post;
    request.url = m_base_url + std::string(path);
    // A token unfit for a header is caught by the client before sending (builder error).
    if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
    return request;
}

bool HttpBackend::may_send(const std::optional<std::string>& token) const {
    if (!m_only_for) return true;
    if (!token && *m_only_for != kNoAccountUser) return false;
    // Asked after the token was read: a sign-in sets its user before its token, so the user read
    // here is the token's own or one who signed in after it, and another user's token fails the
    // comparison.
    const std::optional<std::string> now = m_signed_in_user ? m_signed_in_user() : std::nullopt;
    return now && *now == *m_only_for;
}

void HttpBackend::remember_url_secrets(std::string_view url) {
    if (m_url_secrets.size() > kMaxRememberedSecrets) m_url_secrets.clear();
    for (std::string& secret : url_secrets(url)) m_url_secrets.insert(std::move(secret));
}

Result<http::HttpResponse, UploadError> HttpBackend::post_json(std::string_view path, const std::string& body,
                                                               http::BodyRead body_read, std::size_t max_answer_bytes,
                                                               http::AnswerWait wait) {
    const std::optional<std::string> token = m_token_provider ? m_token_provider() : std::nullopt;
    if (!may_send(token)) return vx::fail(UploadError::not_signed_in());
    http::HttpRequest request = api_request(path, token);
    std::vector<std::string> secrets(m_url_secrets.begin(), m_url_secrets.end());
    for (const http::HttpHeader& header : request.headers) {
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

Result<CreatedUpload, UploadError> HttpBackend::create_upload(std::string_view key, std::uint32_t parts) {
    http::HttpResponse response = VX_TRY(post_json("/v1/uploads", create_upload_body(key, parts), http::BodyRead::Keep,
                                                   url_answer_cap(parts), http::AnswerWait::Normal));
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
    http::HttpResponse response = VX_TRY(post_json("/v1/uploads/parts", sign_parts_body(key, upload_id, part_numbers),
                                                   http::BodyRead::Keep, url_answer_cap(part_numbers.size()),
                                                   http::AnswerWait::Normal));
    std::string_view body = VX_TRY(whole_body(response));
    auto parts = VX_TRY(decode_signed_parts(body));
    for (const SignedPart& part : parts) remember_url_secrets(part.url);
    return parts;
}

Result<std::string, UploadError> HttpBackend::presign_put(std::string_view key) {
    http::HttpResponse response = VX_TRY(post_json("/v1/uploads/put", presign_put_body(key), http::BodyRead::Keep,
                                                   url_answer_cap(1), http::AnswerWait::Normal));
    std::string_view body = VX_TRY(whole_body(response));
    std::string url = VX_TRY(decode_presigned_put(body));
    remember_url_secrets(url);
    return url;
}

Result<void, UploadError> HttpBackend::complete_upload(std::string_view key, std::string_view upload_id,
                                                       const std::vector<CompletedPart>& parts) {
    VX_TRY(post_json("/v1/uploads/complete", complete_upload_body(key, upload_id, parts), http::BodyRead::Discard, 0,
                     http::AnswerWait::Long));
    return {};
}

Result<void, UploadError> HttpBackend::abort_upload(std::string_view key, std::string_view upload_id) {
    VX_TRY(post_json("/v1/uploads/abort", abort_upload_body(key, upload_id), http::BodyRead::Discard, 0,
                     http::AnswerWait::Long));
    return {};
}

}  // namespace vx::upload
