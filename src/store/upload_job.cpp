#include "store/upload_job.h"

#include "common/text_table.h"

namespace vx::store {

namespace {

constexpr TextTable<JobStatus, 4> kStatusTexts = {{
    {JobStatus::Pending, "pending"},
    {JobStatus::Uploading, "uploading"},
    {JobStatus::Done, "done"},
    {JobStatus::Failed, "failed"},
}};

}  // namespace

std::string_view job_status_text(JobStatus status) { return text_of(kStatusTexts, status).value_or("pending"); }

std::optional<JobStatus> parse_job_status(std::string_view text) { return value_of(kStatusTexts, text); }

}  // namespace vx::store
