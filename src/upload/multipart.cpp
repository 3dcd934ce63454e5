#include "upload/multipart.h"

#include "common/log.h"
#include "upload/plan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vx::upload {
namespace {

constexpr const char* kTarget = "vx_upload::worker";
constexpr std::uint32_t kMaxResignsPerCall = 2;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int error) { return std::strerror(error); }

Result<std::string, UploadError> read_part(std::FILE* file, const PlannedPart& part) {
    if (fseeko(file, static_cast<off_t>(part.offset), SEEK_SET) != 0) return vx::fail(UploadError::io(errno_text(errno)));
    std::string buffer;
    try {
        buffer.assign(static_cast<std::size_t>(part.len), '\0');
    } catch (const std::bad_alloc&) {
        return vx::fail(UploadError::io(fmt::format("cannot allocate a {}-byte part buffer", part.len)));
    }
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        std::size_t n = std::fread(buffer.data() + filled, 1, buffer.size() - filled, file);
        if (n == 0) {
            if (std::ferror(file)) return vx::fail(UploadError::io(errno_text(errno)));
            return vx::fail(UploadError::io("early eof"));
        }
        filled += n;
    }
    return buffer;
}

const std::string* find_url(const std::vector<PartUrl>& urls, std::uint32_t part_number) {
    for (const PartUrl& entry : urls) {
        if (entry.first == part_number) return &entry.second;
    }
    return nullptr;
}

std::vector<PartUrl> to_part_urls(std::vector<SignedPart> signed_parts) {
    std::vector<PartUrl> urls;
    urls.reserve(signed_parts.size());
    for (SignedPart& part : signed_parts) urls.emplace_back(part.part_number, std::move(part.url));
    return urls;
}

// The presigned PUT carries no header of ours: no Authorization, no Content-Type.
Result<HttpResponse, UploadError> put_presigned(HttpClient& client, const std::string& url, std::string_view body) {
    HttpRequest request;
    request.method = HttpMethod::Put;
    request.url = url;
    request.body = body;
    auto sent = client.send(request, BodyRead::Discard);
    if (!sent) return vx::fail(UploadError::http(sent.error().text()));
    return check_part_response(std::move(*sent));
}

Result<UploadOutcome, UploadError> upload_single(vx::store::Store& store, HttpBackend& backend, HttpClient& client,
                                                 const vx::store::UploadJob& job, std::int64_t now_ms) {
    std::string url = VX_TRY(backend.presign_put(job.key));
    VX_TRY(put_presigned(client, url, {}));
    auto done = store.mark_job_done(job.id, now_ms);
    if (!done) return vx::fail(UploadError::store(done.error()));
    return UploadOutcome::Completed;
}

}  // namespace

std::optional<std::string> usable_etag(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 0x20 && u <= 0x7E))) return std::nullopt;
    }
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
}

Result<UploadOutcome, UploadError> upload_job(vx::store::Store& store, HttpBackend& backend, HttpClient& client,
                                              const vx::store::UploadJob& job, std::int64_t now_ms,
                                              vx::ShutdownReceiver* shutdown) {
    if (job.total_bytes < 1) return upload_single(store, backend, client, job, now_ms);

    auto part_size = static_cast<std::uint64_t>(job.part_size);
    if (part_size < kObjectStoreMinPartSize)
        return vx::fail(UploadError::other(
            fmt::format("part_size {} is below S3's minimum {}", part_size, kObjectStoreMinPartSize)));

    std::vector<PlannedPart> planned = plan_parts(static_cast<std::uint64_t>(job.total_bytes), part_size);
    auto stored = store.list_parts(job.id);
    if (!stored) return vx::fail(UploadError::store(stored.error()));
    std::vector<std::uint32_t> stored_numbers;
    for (const auto& part : *stored) stored_numbers.push_back(part.part_number);
    std::vector<PlannedPart> pending = pending_parts(planned, stored_numbers);

    std::string upload_id;
    std::vector<PartUrl> urls;
    if (!job.upload_id) {
        auto count = static_cast<std::uint32_t>(planned.size());
        CreatedUpload created = VX_TRY(backend.create_upload(job.key, count));
        if (created.part_urls.size() != planned.size())
            return vx::fail(UploadError::backend(
                fmt::format("backend returned {} presigned URLs for {} parts", created.part_urls.size(), count)));
        auto saved = store.set_upload_id(job.id, created.upload_id, now_ms);
        if (!saved) return vx::fail(UploadError::store(saved.error()));
        upload_id = std::move(created.upload_id);
        urls = collect_part_urls(pending, created.part_urls);
    } else {
        upload_id = *job.upload_id;
        if (!pending.empty()) {
            std::vector<std::uint32_t> numbers;
            for (const PlannedPart& part : pending) numbers.push_back(part.part_number);
            urls = to_part_urls(VX_TRY(backend.presign_parts(job.key, upload_id, numbers)));
        }
    }

    if (!pending.empty()) {
        File file(std::fopen(job.local_path.c_str(), "rb"));
        if (!file) return vx::fail(UploadError::io(errno_text(errno)));

        std::size_t index = 0;
        std::uint32_t resigns = 0;
        while (index < pending.size()) {
            const PlannedPart& part = pending[index];
            if (shutdown != nullptr && shutdown->get()) {
                vx::log::info(kTarget, "upload interrupted by shutdown between parts",
                              {{"job", job.id}, {"key", job.key}});
                return UploadOutcome::Interrupted;
            }
            const std::string* url = find_url(urls, part.part_number);
            if (url == nullptr)
                return vx::fail(UploadError::backend(fmt::format("no presigned URL for part {}", part.part_number)));

            auto answer = [&]() -> Result<HttpResponse, UploadError> {
                std::string body = VX_TRY(read_part(file.get(), part));
                return put_presigned(client, *url, body);
            }();

            if (!answer && answer.error().kind() == UploadError::Kind::PresignExpired && resigns < kMaxResignsPerCall) {
                ++resigns;
                std::vector<std::uint32_t> numbers;
                for (std::size_t i = index; i < pending.size(); ++i) numbers.push_back(pending[i].part_number);
                vx::log::warn(kTarget, "part PUT returned 403; re-signing remaining parts and retrying",
                              {{"job", job.id}, {"key", job.key}, {"resign", resigns},
                               {"parts", fmt::format("[{}]", fmt::join(numbers, ", "))}});
                urls = to_part_urls(VX_TRY(backend.presign_parts(job.key, upload_id, numbers)));
                continue;
            }
            if (!answer) return vx::fail(std::move(answer).error());

            const std::string* header = answer->header("ETag");
            std::optional<std::string> etag = header != nullptr ? usable_etag(*header) : std::nullopt;
            if (!etag) return vx::fail(UploadError::missing_etag(part.part_number));
            auto recorded = store.record_part(job.id, part.part_number, *etag);
            if (!recorded) return vx::fail(UploadError::store(recorded.error()));
            ++index;
        }
    }

    auto all = store.list_parts(job.id);
    if (!all) return vx::fail(UploadError::store(all.error()));
    std::vector<CompletedPart> completed;
    completed.reserve(all->size());
    for (auto& part : *all) completed.push_back({part.part_number, std::move(part.etag)});
    VX_TRY_VOID(backend.complete_upload(job.key, upload_id, completed));
    auto done = store.mark_job_done(job.id, now_ms);
    if (!done) return vx::fail(UploadError::store(done.error()));
    return UploadOutcome::Completed;
}

}  // namespace vx::upload
