#pragma once

// The client of the backend upload API: five JSON POSTs that create, sign, complete and abort
// multipart uploads (and sign a single PUT), each carrying the current bearer token when one is
// known. The object store itself is reached only through the presigned URLs these answers give.

#include "common/http_client.h"
#include "common/result.h"
#include "upload/backend_answers.h"
#include "upload/backend_bodies.h"
#include "upload/token_provider.h"
#include "upload/upload_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vx::upload {

class HttpBackend {
public:
    // Every trailing "/" of the base URL is dropped.
    HttpBackend(std::shared_ptr<http::HttpClient> client, std::string base_url, TokenProvider token_provider);

    const std::string& base_url() const { return m_base_url; }
    http::HttpClient& client() { return *m_client; }

    // A POST to base_url + path with the bearer token when the provider gives one.
    http::HttpRequest build_api_request(std::string_view path) const;

    // Who is signed in now, as the program sees it: the user whose token the provider gives, or
    // nothing while no user's requests may be sent.
    using SignedInUser = std::function<std::optional<std::string>()>;
    // Until changed, every request is sent only while `signed_in_user` gives `user`, and, unless
    // that is the no-account user, only with a token; otherwise it fails with
    // UploadError::not_signed_in before anything goes out. No user: no check.
    void send_only_for(std::optional<std::string> user, SignedInUser signed_in_user) {
        m_only_for = std::move(user);
        m_signed_in_user = std::move(signed_in_user);
    }

    Result<CreatedUpload, UploadError> create_upload(std::string_view key, std::uint32_t parts);
    Result<std::vector<SignedPart>, UploadError> presign_parts(std::string_view key, std::string_view upload_id,
                                                               const std::vector<std::uint32_t>& part_numbers);
    Result<std::string, UploadError> presign_put(std::string_view key);
    // Complete and abort: any 2xx is success and the body is not read; the answer may take as
    // long as a store needs to assemble a large object (http::AnswerWait::Long).
    Result<void, UploadError> complete_upload(std::string_view key, std::string_view upload_id,
                                              const std::vector<CompletedPart>& parts);
    Result<void, UploadError> abort_upload(std::string_view key, std::string_view upload_id);
    // A best-effort abort of an upload that will never be used; a failure is logged.
    void abort_rejected_upload(std::string_view key, std::string_view upload_id);

private:
    // Builds, sends and checks one JSON POST; the answer's body is kept (up to `max_answer_bytes`)
    // only when `body_read` says so. An error body is scrubbed of the request's token and of every
    // presigned URL secret this backend has handed out.
    Result<http::HttpResponse, UploadError> post_json(std::string_view path, const std::string& body,
                                                      http::BodyRead body_read, std::size_t max_answer_bytes,
                                                      http::AnswerWait wait);
    void remember_url_secrets(std::string_view url);
    http::HttpRequest api_request(std::string_view path, const std::optional<std::string>& token) const;
    bool may_send(const std::optional<std::string>& token) const;

    std::shared_ptr<http::HttpClient> m_client;
    std::string m_base_url;
    TokenProvider m_token_provider;
    SignedInUser m_signed_in_user;
    std::optional<std::string> m_only_for;
    std::set<std::string> m_url_secrets;
};

}  // namespace vx::upload
