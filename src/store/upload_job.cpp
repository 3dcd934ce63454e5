#include "store/upload_job.h"

#include <array>
#include <utility>

namespace vx::store {

namespace {

constexpr std::array<std::pair<JobStatus, std::string_view>, 4> kStatusTexts = {{
    {JobStatus::Pending, "pending"},
    {JobStatus::Uploading, "uploading"},
    {JobStatus::Done, "done"},
    {JobStatus::Failed, "failed"},
}};

}  // namespace

std::string_view job_status_text(JobStatus status) {
    for (const auto& [value, text] : kStatusTexts) {
        if (value == status) return text;
    }
    return "pending";
}

std::optional<JobStatus> parse_job_status(std::string_view text) {
    for (const auto& [value, known] : kStatusTexts) {
        if (known == text) return value;
    }
    return std::nullopt;
}

}  // namespace vx::store
