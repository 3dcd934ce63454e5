#include "upload/multipart.h"

#include "common/file_path.h"
#include "common/log.h"
#include "upload/part_reader.h"
#include "upload/plan.h"
#include "upload/retry_policy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace vx::upload {
namespace {

using File = vx::UniqueFile;

// The job sends exactly the bytes it was queued with: never a prefix of a file that has changed
// since (the part reads would stop at the queued size), and nothing of one that is gone.
Result<void, UploadError> check_local_file(const vx::store::UploadJob& job) {
    const std::filesystem::path path = vx::path_from_utf8(job.local_path);
    // What lies behind a link is not looked at here either: opening the file refuses it.
    if (vx::is_link(path) || vx::is_link(path.parent_path())) return {};
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return vx::fail(UploadError::local_file(
            fmt::format("the recording's file \"{}\" is gone: {}", job.local_path, error.message())));
    if (error) return vx::fail(UploadError::io(fmt::format("cannot read \"{}\": {}", job.local_path, error.message())));
    if (size != static_cast<std::uintmax_t>(job.total_bytes))
        return vx::fail(UploadError::local_file(
            fmt::format("the recording's file \"{}\" has changed since it was queued ({} bytes now, {} then); it is "
                        "not sent, so no cut copy is stored",
                        job.local_path, size, job.total_bytes)));
    return {};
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
Result<http::HttpResponse, UploadError> put_presigned(http::HttpClient& client, const std::string& url,
                                                      std::string_view body) {
    http::HttpRequest request;
    request.method = http::HttpMethod::Put;
    request.url = url;
    request.body = body;
    // Each part would otherwise wait a round trip for the store's go-ahead; a refused part (a
    // stale signature) costs its bytes once, and is rare.
    request.expect_continue = false;
    auto sent = client.send(request, http::BodyRead::Discard);
    if (!sent) return vx::fail(UploadError::http(sent.error().text()));
    return check_part_response(std::move(*sent));
}

Result<UploadOutcome, UploadError> upload_single(vx::store::Store& store, HttpBackend& backend,
                                                 http::HttpClient& client, const vx::store::UploadJob& job,
                                                 std::int64_t now_ms) {
    std::string url = VX_TRY(backend.presign_put(job.key));
    VX_TRY(put_presigned(client, url, {}));
    auto done = store.mark_job_done(job.id, now_ms);
    if (!done) return vx::fail(UploadError::store(done.error()));
    return *done ? UploadOutcome::Completed : UploadOutcome::Unclaimed;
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

namespace {

// One call's work on a multipart job. Kept apart from upload_job so that every way out can be
// checked against a discard of the job's session (see finish()).
class MultipartRun {
public:
    MultipartRun(vx::store::Store& store, HttpBackend& backend, http::HttpClient& client,
                 const vx::store::UploadJob& job, std::int64_t now_ms, vx::ShutdownReceiver* shutdown)
        : m_store(store), m_backend(backend), m_client(client), m_job(job), m_now_ms(now_ms), m_shutdown(shutdown) {}

    Result<UploadOutcome, UploadError> run() { return finish(attempt()); }

private:
    // False when the job's row is gone: its session was discarded. A store that cannot say
    // counts as live, and the error of the step that follows decides.
    bool still_queued() {
        auto progress = m_store.job_progress(m_job.id);
        return !progress || progress->has_value();
    }

    // A discarded job sends nothing more: the upload it holds is aborted and the outcome is
    // Cancelled, whatever the attempt itself ended with.
    Result<UploadOutcome, UploadError> finish(Result<UploadOutcome, UploadError> outcome) {
        if (outcome && *outcome != UploadOutcome::Cancelled) return outcome;
        if (outcome || !still_queued()) {
            vx::log::info(kLogTarget, "upload cancelled: its session was discarded",
                          {{"job", m_job.id}, {"key", m_job.key}});
            if (!m_upload_id.empty()) m_backend.abort_rejected_upload(m_job.key, m_upload_id);
            return UploadOutcome::Cancelled;
        }
        return outcome;
    }

    Result<UploadOutcome, UploadError> attempt() {
        const auto part_size = static_cast<std::uint64_t>(m_job.part_size);
        std::vector<PlannedPart> planned = plan_parts(static_cast<std::uint64_t>(m_job.total_bytes), part_size);
        auto stored = m_store.list_parts(m_job.id);
        if (!stored) return vx::fail(UploadError::store(stored.error()));
        std::vector<std::uint32_t> stored_numbers;
        for (const auto& part : *stored) stored_numbers.push_back(part.part_number);
        std::vector<PlannedPart> pending = pending_parts(planned, stored_numbers);
        // Before any request: a file that cannot be sent whole needs no upload of its own.
        if (!pending.empty()) VX_TRY_VOID(check_local_file(m_job));

        std::vector<PartUrl> urls;
        if (!m_job.upload_id) {
            if (!still_queued()) return UploadOutcome::Cancelled;
            auto count = static_cast<std::uint32_t>(planned.size());
            CreatedUpload created = VX_TRY(m_backend.create_upload(m_job.key, count));
            if (created.part_urls.size() != planned.size()) {
                m_backend.abort_rejected_upload(m_job.key, created.upload_id);
                return vx::fail(UploadError::backend(
                    fmt::format("backend returned {} presigned URLs for {} parts", created.part_urls.size(), count)));
            }
            auto saved = m_store.set_upload_id(m_job.id, created.upload_id, m_now_ms);
            if (!saved) {
                // Not stored, so no later attempt would know of it.
                m_backend.abort_rejected_upload(m_job.key, created.upload_id);
                return vx::fail(UploadError::store(saved.error()));
            }
            m_upload_id = std::move(created.upload_id);
            urls = collect_part_urls(pending, created.part_urls);
        } else {
            m_upload_id = *m_job.upload_id;
            if (!pending.empty()) {
                std::vector<std::uint32_t> numbers;
                numbers.reserve(pending.size());
                for (const PlannedPart& part : pending) numbers.push_back(part.part_number);
                urls = to_part_urls(VX_TRY(m_backend.presign_parts(m_job.key, m_upload_id, numbers)));
            }
        }

        if (!pending.empty()) {
            auto sent = send_parts(pending, urls);
            if (!sent || *sent != UploadOutcome::Completed) return sent;
        }

        if (!still_queued()) return UploadOutcome::Cancelled;
        auto all = m_store.list_parts(m_job.id);
        if (!all) return vx::fail(UploadError::store(all.error()));
        std::vector<CompletedPart> completed;
        completed.reserve(all->size());
        for (auto& part : *all) completed.push_back({part.part_number, std::move(part.etag)});
        VX_TRY_VOID(m_backend.complete_upload(m_job.key, m_upload_id, completed));
        auto done = m_store.mark_job_done(m_job.id, m_now_ms);
        if (!done) return vx::fail(UploadError::store(done.error()));
        return *done ? UploadOutcome::Completed : UploadOutcome::Unclaimed;
    }

    // Sends the pending parts in order; Completed once every one is recorded.
    Result<UploadOutcome, UploadError> send_parts(const std::vector<PlannedPart>& pending, std::vector<PartUrl>& urls) {
        // A link put in the session folder after planning is refused here too.
        auto opened = vx::open_unlinked_file(vx::path_from_utf8(m_job.local_path));
        if (!opened) return vx::fail(UploadError::io(opened.error()));
        File file = std::move(*opened);
        PartReader reader(file.get());

        std::size_t index = 0;
        std::uint32_t resigns = 0;
        while (index < pending.size()) {
            const PlannedPart& part = pending[index];
            if (m_shutdown != nullptr && m_shutdown->get()) {
                vx::log::info(kLogTarget, "upload interrupted by shutdown between parts",
                              {{"job", m_job.id}, {"key", m_job.key}});
                return UploadOutcome::Interrupted;
            }
            if (!still_queued()) return UploadOutcome::Cancelled;
            const std::string* url = find_url(urls, part.part_number);
            if (url == nullptr)
                return vx::fail(UploadError::backend(fmt::format("no presigned URL for part {}", part.part_number)));

            auto answer = [&]() -> Result<http::HttpResponse, UploadError> {
                std::string_view body = VX_TRY(reader.read(part));
                return put_presigned(m_client, *url, body);
            }();

            // An expired signature is re-signed within this attempt; a refusal past that is the
            // attempt's failure, which upload/retry_policy.h rules on.
            if (!answer && answer.error().kind() == UploadError::Kind::PresignExpired &&
                resigns < kMaxResignsPerAttempt) {
                ++resigns;
                std::vector<std::uint32_t> numbers;
                for (std::size_t i = index; i < pending.size(); ++i) numbers.push_back(pending[i].part_number);
                vx::log::warn(kLogTarget, "part PUT returned 403; re-signing remaining parts and retrying",
                              {{"job", m_job.id},
                               {"key", m_job.key},
                               {"resign", resigns},
                               {"parts", fmt::format("[{}]", fmt::join(numbers, ", "))}});
                urls = to_part_urls(VX_TRY(m_backend.presign_parts(m_job.key, m_upload_id, numbers)));
                continue;
            }
            if (!answer) return vx::fail(std::move(answer).error());

            const std::string* header = answer->header("ETag");
            std::optional<std::string> etag = header != nullptr ? usable_etag(*header) : std::nullopt;
            if (!etag) return vx::fail(UploadError::missing_etag(part.part_number));
            auto recorded = m_store.record_part(m_job.id, part.part_number, *etag);
            if (!recorded) return vx::fail(UploadError::store(recorded.error()));
            ++index;
        }
        return UploadOutcome::Completed;
    }

    vx::store::Store& m_store;
    HttpBackend& m_backend;
    http::HttpClient& m_client;
    const vx::store::UploadJob& m_job;
    std::int64_t m_now_ms;
    vx::ShutdownReceiver* m_shutdown;
    std::string m_upload_id;  // once known: the job's stored one or the one created here
};

}  // namespace

Result<UploadOutcome, UploadError> upload_job(vx::store::Store& store, HttpBackend& backend, http::HttpClient& client,
                                              const vx::store::UploadJob& job, std::int64_t now_ms,
                                              vx::ShutdownReceiver* shutdown) {
    if (job.total_bytes < 1) return upload_single(store, backend, client, job, now_ms);

    auto part_size = static_cast<std::uint64_t>(job.part_size);
    if (part_size < kObjectStoreMinPartSize)
        return vx::fail(UploadError::other(
            fmt::format("part_size {} is below S3's minimum {}", part_size, kObjectStoreMinPartSize)));
    return MultipartRun(store, backend, client, job, now_ms, shutdown).run();
}

}  // namespace vx::upload
