#pragma once

// Uploads one claimed job as a multipart upload through presigned URLs, resumably: the upload id
// is stored before the first part is sent and each part's ETag right after the part is accepted,
// so a later call skips every stored part, signs only the missing ones and completes with all.

#include "common/http_client.h"
#include "common/result.h"
#include "common/shutdown_signal.h"
#include "store/store.h"
#include "upload/backend.h"
#include "upload/upload_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vx::upload {

// Parts below this size are refused before anything is sent.
inline constexpr std::uint64_t kObjectStoreMinPartSize = 5242880;

// ETag header value as stored: printable ASCII (or tab) only, every leading and trailing double
// quote removed; nothing when the value has any other byte.
std::optional<std::string> usable_etag(std::string_view value);

enum class UploadOutcome { Completed, Interrupted, Cancelled, Unclaimed };

// Runs one upload of `job` to its end. Completed: the object is assembled and the job marked done.
// Interrupted: the shutdown signal read true before a part was started; the job is left as it is.
// Cancelled: the job's row is gone (its session was discarded); nothing more was sent and the
// multipart upload it held has been aborted.
// Unclaimed: the upload was completed, but the job was no longer the claimed one (uploading), so
// its done mark changed nothing.
// `now_ms` stamps the store writes. `shutdown` may be null (no checks).
Result<UploadOutcome, UploadError> upload_job(vx::store::Store& store, HttpBackend& backend, http::HttpClient& client,
                                              const vx::store::UploadJob& job, std::int64_t now_ms,
                                              vx::ShutdownReceiver* shutdown);

}  // namespace vx::upload
