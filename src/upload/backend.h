#pragma once

// The client of the backend upload API: five JSON POSTs that create, sign, complete and abort
// multipart uploads (and sign a single PUT), each carrying the current bearer token when one is
// known. The object store itself is reached only through the presigned URLs these answers give.

#include "common/result.h"
#include "upload/http_client.h"
#include "upload/plan.h"
#include "upload/token_provider.h"
#include "upload/upload_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::upload {

struct CreatedUpload {
    std::string upload_id;
    std::vector<std::string> part_urls;  // element i belongs to part i + 1
};

struct SignedPart {
    std::uint32_t part_number = 0;
    std::string url;
};

struct CompletedPart {
    std::uint32_t part_number = 0;
    std::string etag;
};

// A part number paired with the presigned URL to PUT it to.
using PartUrl = std::pair<std::uint32_t, std::string>;

// Request bodies, compact JSON with their members in this order.
std::string create_upload_body(std::string_view key, std::uint32_t parts);
std::string sign_parts_body(std::string_view key, std::string_view upload_id,
                            const std::vector<std::uint32_t>& part_numbers);
std::string complete_upload_body(std::string_view key, std::string_view upload_id,
                                 const std::vector<CompletedPart>& parts);
std::string abort_upload_body(std::string_view key, std::string_view upload_id);
std::string presign_put_body(std::string_view key);

// Answers nested deeper than this are refused unread (the parser recurses per level).
inline constexpr std::size_t kMaxAnswerNesting = 256;

// False when arrays and objects in the text nest deeper than `limit` (strings are skipped; the
// text need not be valid JSON).
bool within_nesting_limit(std::string_view text, std::size_t limit);

// Answer decoders. A body that is not one JSON object, nests deeper than kMaxAnswerNesting, names
// a key twice, or lacks a listed key or has it of another type is an Http decode error; unlisted
// keys are ignored.
Result<CreatedUpload, UploadError> decode_created_upload(std::string_view body);
Result<std::vector<SignedPart>, UploadError> decode_signed_parts(std::string_view body);
Result<std::string, UploadError> decode_presigned_put(std::string_view body);
// The "upload_id" of a create answer that was refused for another reason, so the upload it names
// can still be aborted; nothing when the answer does not name one. An answer cut at its length cap
// is read up to the cut: an id named before it is found.
std::optional<std::string> created_upload_id(std::string_view body);

// The values of a URL's query parameters that grant access (signatures, credentials, tokens), as
// they appear in the URL and percent-decoded.
std::vector<std::string> url_secrets(std::string_view url);
// Every occurrence of a secret replaced with "[redacted]", and a text that ends in the first four
// or more characters of one loses them too (a body cut at its cap).
std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets);

// Backend error bodies are cut to this many bytes before they reach an error text.
inline constexpr std::size_t kMaxErrorBodyBytes = 4096;

// A 2xx answer is returned as it is; any other gives Backend "HTTP {code} {phrase}: {body}", the
// body scrubbed of `secrets` and cut to kMaxErrorBodyBytes.
Result<HttpResponse, UploadError> check_response(HttpResponse response, const std::vector<std::string>& secrets = {});
// A part PUT's answer: 403 is PresignExpired, another 4xx/5xx is an Http status error, anything
// else is accepted.
Result<HttpResponse, UploadError> check_part_response(HttpResponse response);

// (part number, part_urls[part number - 1]) for each pending part. The caller has checked that
// part_urls holds one URL per planned part.
std::vector<PartUrl> collect_part_urls(const std::vector<PlannedPart>& pending,
                                       const std::vector<std::string>& part_urls);

class HttpBackend {
public:
    // Every trailing "/" of the base URL is dropped.
    HttpBackend(std::shared_ptr<HttpClient> client, std::string base_url, TokenProvider token_provider);

    const std::string& base_url() const { return m_base_url; }
    HttpClient& client() { return *m_client; }

    // A POST to base_url + path with the bearer token when the provider gives one.
    HttpRequest build_api_request(std::string_view path) const;

    Result<CreatedUpload, UploadError> create_upload(std::string_view key, std::uint32_t parts);
    Result<std::vector<SignedPart>, UploadError> presign_parts(std::string_view key, std::string_view upload_id,
                                                               const std::vector<std::uint32_t>& part_numbers);
    Result<std::string, UploadError> presign_put(std::string_view key);
    // Complete and abort: any 2xx is success and the body is not read; the answer may take as
    // long as a store needs to assemble a large object (AnswerWait::Long).
    Result<void, UploadError> complete_upload(std::string_view key, std::string_view upload_id,
                                              const std::vector<CompletedPart>& parts);
    Result<void, UploadError> abort_upload(std::string_view key, std::string_view upload_id);
    // A best-effort abort of an upload that will never be used; a failure is logged.
    void abort_rejected_upload(std::string_view key, std::string_view upload_id);

private:
    // Builds, sends and checks one JSON POST; the answer's body is kept (up to `max_answer_bytes`)
    // only when `body_read` says so. An error body is scrubbed of the request's token and of every
    // presigned URL secret this backend has handed out.
    Result<HttpResponse, UploadError> post_json(std::string_view path, const std::string& body, BodyRead body_read,
                                                std::size_t max_answer_bytes, AnswerWait wait);
    Result<std::string_view, UploadError> whole_body(const HttpResponse& response) const;
    void remember_url_secrets(std::string_view url);

    std::shared_ptr<HttpClient> m_client;
    std::string m_base_url;
    TokenProvider m_token_provider;
    std::set<std::string> m_url_secrets;
};

}  // namespace vx::upload
