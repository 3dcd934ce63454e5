#pragma once

// The upload queue's records: a file handed over for upload, a job as claimed by the worker, and
// the parts the object store has accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::store {

// Stored as "pending", "uploading", "done" or "failed".
enum class JobStatus { Pending, Uploading, Done, Failed };

std::string_view job_status_text(JobStatus status);
// Exact match of the four texts; nothing for any other text.
std::optional<JobStatus> parse_job_status(std::string_view text);

// One session file to queue (built by the upload planning).
struct NewUploadJob {
    std::string session_id;
    std::string file_name;   // name inside the session folder, e.g. "video.mp4"
    std::string key;         // object key to upload to
    std::string local_path;  // full path of the file
    std::int64_t total_bytes = 0;
    std::int64_t part_size = 0;

    bool operator==(const NewUploadJob&) const = default;
};

// A queued job as the claim reads it; fields in the order of the claim's select list.
struct UploadJob {
    std::int64_t id = 0;
    std::string session_id;
    std::string file_name;
    std::string key;
    std::string local_path;
    std::int64_t total_bytes = 0;
    std::int64_t part_size = 0;
    std::optional<std::string> upload_id;  // the backend's multipart upload id, once created
    JobStatus status = JobStatus::Pending;
    std::int64_t attempts = 0;  // failed attempts so far
    std::optional<std::string> last_error;
    std::int64_t next_attempt_ms = 0;  // earliest wall-clock time at which it may be claimed

    bool operator==(const UploadJob&) const = default;
};

// One part the object store accepted, with its ETag exactly as received.
struct StoredPart {
    std::uint32_t part_number = 0;
    std::string etag;

    bool operator==(const StoredPart&) const = default;
};

// What the worker re-reads of a job while it uploads it.
struct JobProgress {
    JobStatus status = JobStatus::Pending;
    std::optional<std::string> upload_id;

    bool operator==(const JobProgress&) const = default;
};

// A multipart upload left open by a job that was removed (its session discarded), still to be
// aborted by the worker.
struct AbandonedUpload {
    std::string key;
    std::string upload_id;

    bool operator==(const AbandonedUpload&) const = default;
};

// A finished file of a session, as the clean-up after upload needs it.
struct DoneFile {
    std::string file_name;
    std::string local_path;

    bool operator==(const DoneFile&) const = default;
};

}  // namespace vx::store
