#pragma once

// What the backend's answers mean: the status check of every answer (with its error body
// scrubbed and cut), and the decoders of the create, sign and single-PUT answers.

#include "common/http_client.h"
#include "common/result.h"
#include "upload/plan.h"
#include "upload/upload_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

// A part number paired with the presigned URL to PUT it to.
using PartUrl = std::pair<std::uint32_t, std::string>;

// Answer decoders. A body that is not one JSON object, nests deeper than kJsonMaxDepth, names a
// key twice, or lacks a listed key or has it of another type is an Http decode error; unlisted
// keys are ignored.
Result<CreatedUpload, UploadError> decode_created_upload(std::string_view body);
Result<std::vector<SignedPart>, UploadError> decode_signed_parts(std::string_view body);
Result<std::string, UploadError> decode_presigned_put(std::string_view body);
// The "upload_id" of a create answer that was refused for another reason, so the upload it names
// can still be aborted; nothing when the answer does not name one. An answer cut at its length cap
// is read up to the cut: an id named before it is found.
std::optional<std::string> created_upload_id(std::string_view body);

// The body of an answer kept whole; an answer cut at its length cap is an Http decode error.
Result<std::string_view, UploadError> whole_body(const http::HttpResponse& response);

// Backend error bodies are cut to this many bytes before they reach an error text.
inline constexpr std::size_t kMaxErrorBodyBytes = 4096;

// A 2xx answer is returned as it is; any other gives Backend "HTTP {code} {phrase}: {body}", the
// body scrubbed of `secrets` and cut to kMaxErrorBodyBytes.
Result<http::HttpResponse, UploadError> check_response(http::HttpResponse response,
                                                       const std::vector<std::string>& secrets = {});
// A part PUT's answer: 403 is PresignExpired, another 4xx/5xx is an Http status error, anything
// else is accepted.
Result<http::HttpResponse, UploadError> check_part_response(http::HttpResponse response);

// (part number, part_urls[part number - 1]) for each pending part. The caller has checked that
// part_urls holds one URL per planned part.
std::vector<PartUrl> collect_part_urls(const std::vector<PlannedPart>& pending,
                                       const std::vector<std::string>& part_urls);

}  // namespace vx::upload
