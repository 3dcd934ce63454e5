#include "upload/plan.h"

#include "common/file_path.h"
#include "common/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vx::upload {

std::string object_key(std::string_view user_id, std::string_view session_id, std::string_view file_name) {
    return fmt::format("sessions/{}/{}/{}", user_id, session_id, file_name);
}

std::optional<std::string> key_user(std::string_view key, std::string_view session_id, std::string_view file_name) {
    constexpr std::string_view head = "sessions/";
    std::string tail = "/";
    tail.append(session_id).append("/").append(file_name);
    if (key.size() <= head.size() + tail.size() || key.substr(0, head.size()) != head ||
        key.substr(key.size() - tail.size()) != tail)
        return std::nullopt;
    return std::string(key.substr(head.size(), key.size() - head.size() - tail.size()));
}

std::optional<std::uint64_t> part_size_for(std::uint64_t n, std::string* error_text) {
    std::uint64_t q = n / kTargetPartCount + (n % kTargetPartCount != 0 ? 1 : 0);
    std::uint64_t b = (q + kPartSizeGranularity - 1) / kPartSizeGranularity * kPartSizeGranularity;
    if (b > kMaxPartSize) {
        if (error_text != nullptr) {
            *error_text = fmt::format(
                "file of {} bytes is too large to upload: needs a part size above S3's {}-byte per-part maximum "
                "to stay within {} parts",
                n, kMaxPartSize, kMaxPartCountNamed);
        }
        return std::nullopt;
    }
    return std::max(b, kMinPartSize);
}

std::optional<vx::store::NewUploadJob> plan_upload_file(const std::filesystem::path& session_dir,
                                                        std::string_view session_id, std::string_view user_id,
                                                        std::string_view file_name) {
    std::filesystem::path path = session_dir / vx::path_from_utf8(file_name);
    // Only what the recorder wrote is sent: a link would send (and the clean-up later delete) a
    // file from elsewhere. The folders above the session's own may be links (recordings kept on
    // another disk).
    if (vx::is_link(session_dir) || vx::is_link(path)) {
        vx::log::warn("vistrel_app_lib::upload", "refusing to queue a session file behind a symbolic link",
                      {{"file", file_name}, {"path", vx::path_to_utf8(path)}});
        return std::nullopt;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return std::nullopt;
    std::uint64_t n = size;

    std::string error_text;
    std::optional<std::uint64_t> part_size = part_size_for(n, &error_text);
    if (!part_size) {
        vx::log::error("vistrel_app_lib::upload", "file too large to fit S3 part-count cap; enqueuing at max part size",
                       {{"error", error_text}, {"file", file_name}, {"bytes", n}});
        part_size = kMaxPartSize;
    }

    vx::store::NewUploadJob job;
    job.session_id = std::string(session_id);
    job.file_name = std::string(file_name);
    job.key = object_key(user_id, session_id, file_name);
    job.local_path = vx::path_to_utf8(path);
    job.total_bytes = static_cast<std::int64_t>(n);
    job.part_size = static_cast<std::int64_t>(*part_size);
    return job;
}

std::vector<PlannedPart> plan_parts(std::uint64_t total, std::uint64_t chunk) {
    std::vector<PlannedPart> parts;
    if (total == 0) {
        parts.push_back({0, 0, 1});
        return parts;
    }
    parts.reserve(static_cast<std::size_t>(total / chunk + 1));
    std::uint32_t number = 1;
    for (std::uint64_t offset = 0; offset < total; offset += chunk) {
        parts.push_back({offset, std::min(chunk, total - offset), number++});
    }
    return parts;
}

std::vector<PlannedPart> pending_parts(const std::vector<PlannedPart>& planned,
                                       const std::vector<std::uint32_t>& recorded) {
    std::vector<PlannedPart> out;
    for (const PlannedPart& part : planned) {
        if (std::find(recorded.begin(), recorded.end(), part.part_number) == recorded.end()) out.push_back(part);
    }
    return out;
}

}  // namespace vx::upload
