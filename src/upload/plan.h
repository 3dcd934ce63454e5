#pragma once

// Planning: which session files are uploaded, under which object key, in parts of what size, and
// the byte ranges of those parts. Pure computation apart from one metadata read per file.

#include "store/upload_job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::upload {

inline constexpr std::uint64_t kMinPartSize = 8388608;          // 8 MiB
inline constexpr std::uint64_t kPartSizeGranularity = 1048576;  // 1 MiB
inline constexpr std::uint64_t kTargetPartCount = 2000;
inline constexpr std::uint64_t kMaxPartSize = 5368709120;  // the object store's per-part limit, 5 GiB
inline constexpr std::uint64_t kMaxPartCountNamed = 10000;

// The session files in the order the submit flow plans and enqueues them.
inline constexpr std::string_view kSessionUploadFiles[] = {
    "video.mp4", "events.jsonl", "metadata.json", "a11y.jsonl", "html.jsonl", "audio.flac", "video_sync.jsonl",
};

struct PlannedPart {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    std::uint32_t part_number = 0;  // from 1

    bool operator==(const PlannedPart&) const = default;
};

// The user of a recording made while nobody was signed in and no token was held: a development
// set-up without sign-in, whose uploads belong to no account.
inline constexpr std::string_view kNoAccountUser = "dev-user";

// "sessions/{user}/{session}/{file}", joined as given.
std::string object_key(std::string_view user_id, std::string_view session_id, std::string_view file_name);

// The user in a job's key; nothing when the key is not of that form for the job's session and file.
std::optional<std::string> key_user(std::string_view key, std::string_view session_id, std::string_view file_name);

// The job for one file of a session folder; nothing for a missing, unreadable or empty file, and
// nothing (logged) when the session folder or the file is a symbolic link.
// A file too large for the part-count cap is logged and planned at the largest part size.
std::optional<vx::store::NewUploadJob> plan_upload_file(const std::filesystem::path& session_dir,
                                                        std::string_view session_id, std::string_view user_id,
                                                        std::string_view file_name);

// The part size for a file of `n` bytes, or the error text when no allowed size keeps the file
// within the part count.
std::optional<std::uint64_t> part_size_for(std::uint64_t n, std::string* error_text = nullptr);

// Consecutive parts of `chunk` bytes (the last one shorter). A total of 0 gives one empty part.
// `chunk` must be greater than 0.
std::vector<PlannedPart> plan_parts(std::uint64_t total, std::uint64_t chunk);

// The planned parts, in their order, whose number is not among `recorded`.
std::vector<PlannedPart> pending_parts(const std::vector<PlannedPart>& planned,
                                       const std::vector<std::uint32_t>& recorded);

}  // namespace vx::upload
