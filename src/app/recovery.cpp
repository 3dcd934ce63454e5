#include "app/recovery.h"

#include "app/log_target.h"
#include "app/submit.h"
#include "capture/ffmpeg_args.h"
#include "capture/ffmpeg_output.h"
#include "capture/flac_header.h"
#include "capture/video_fragments.h"
#include "common/child_process.h"
#include "common/file_path.h"
#include "common/json.h"
#include "common/log.h"
#include "common/time.h"
#include "session/byte_sink.h"
#include "session/session_files.h"
#include "session/session_id.h"
#include "upload/worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

namespace vx::app {

namespace fs = std::filesystem;

namespace {

// The probe reads only box headers; one that hangs on a damaged file must not hold the others up.
constexpr std::chrono::milliseconds kProbeLimit{10000};
// How much of a line file's end is read for its last time stamp.
constexpr std::uintmax_t kTailBytes = std::uintmax_t{64} * 1024;

const char* source_name(DurationSource source) {
    switch (source) {
    case DurationSource::Metadata: return "metadata";
    case DurationSource::Row: return "session row";
    case DurationSource::Video: return "video";
    case DurationSource::Timestamps: return "time stamps";
    case DurationSource::None: return "none";
    }
    return "none";
}

std::string read_rest(std::FILE* in) {
    std::string text;
    char buffer[8192];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
    return text;
}

// Recovery reads only the session's own files, never what a link in the folder leads to, as the
// planning and the upload do: a link there may point anywhere on the disk.
std::optional<std::string> read_whole(const fs::path& path) {
    auto file = open_unlinked_file(path);
    if (!file) return std::nullopt;
    std::string text = read_rest(file->get());
    if (std::ferror(file->get()) != 0) return std::nullopt;
    return text;
}

// The largest "t_ms" (and "video_ms") among the last whole lines of a ".jsonl" file.
std::uint64_t last_time_ms(const fs::path& path) {
    auto file = open_unlinked_file(path);
    if (!file) return 0;
    // Only the end: from kTailBytes before it, or from the start of a shorter file. Offsets from
    // the end stay small, so a file past 2 GiB reads the same where a long is 32 bits.
    std::FILE* in = file->get();
    if (std::fseek(in, -static_cast<long>(kTailBytes), SEEK_END) != 0) std::rewind(in);
    const std::string tail = read_rest(in);
    std::uint64_t latest = 0;
    std::istringstream lines(tail);
    for (std::string line; std::getline(lines, line);) {
        // A line cut by the crash (or by where the tail begins) is not JSON and is passed over.
        auto record = vx::parse_json(line);
        if (!record || !record->is_object()) continue;
        for (const char* key : {"t_ms", "video_ms"}) {
            auto it = record->find(key);
            if (it != record->end() && it->is_number_unsigned()) latest = std::max(latest, it->get<std::uint64_t>());
        }
    }
    return latest;
}

// A regular file of the folder itself with more than `bytes` in it; a link is none.
bool has_bytes_beyond(const fs::path& path, std::uintmax_t bytes) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status) || vx::is_link(path)) return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    return !ec && size > bytes;
}

std::optional<capture::ProbeReport> probe_video(const fs::path& video, const fs::path& ffprobe) {
    // ffprobe opens the path itself, so a link is refused here, before it runs.
    if (!has_bytes_beyond(video, 0)) return std::nullopt;
    ChildOptions probe;
    probe.program = ffprobe;
    probe.args = capture::probe_args(capture::path_text(video));
    const auto probed = [&]() -> std::optional<capture::ProbeReport> {
        auto ran = run_collecting(probe, kProbeLimit);
        if (!ran) return std::nullopt;
        return capture::parse_probe_output(ran->out);
    };
    if (auto report = probed()) return report;
    // An encoder killed, or refused by a full disk, in the middle of a fragment leaves it cut short,
    // and the demuxer then rejects the whole file: without it, the whole fragments can be read.
    if (!capture::trim_to_whole_fragments(video)) return std::nullopt;
    return probed();
}

// Waits while "video.mp4" was written within the last `quiet`, for at most `limit`.
void wait_for_quiet_video(const fs::path& video, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        std::error_code ec;
        if (vx::is_link(video)) return;
        const auto written = fs::last_write_time(video, ec);
        if (ec) return;
        const auto age = fs::file_time_type::clock::now() - written;
        if (age >= quiet || age < decltype(age)::zero() - quiet) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

bool true_member(const vx::ordered_json& metadata, const char* key) {
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_boolean() && it->get<bool>();
}

struct Recovering {
    const RecoveryContext& context;
    store::Store& store;

    void run(store::SessionRow row) {
        const fs::path folder = context.sessions_dir / row.id;
        // Only the session's own folder: a link there leads elsewhere, and nothing is written through it.
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(folder, ec))) {
            log::warn(kAppLogTarget, "interrupted recording left as it is: its folder cannot be read",
                      {{"session", row.id}, {"path", capture::path_text(folder)}});
            return;
        }
        const fs::path metadata_path = folder / session::kMetadataFile;
        std::optional<vx::ordered_json> metadata;
        if (auto text = read_whole(metadata_path)) metadata = vx::parse_ordered_json(*text);
        if (!metadata || !metadata->is_object() || !(*metadata)["duration_ms"].is_number_unsigned()) {
            log::warn(kAppLogTarget, "interrupted recording left as it is: its metadata cannot be read",
                      {{"session", row.id}, {"path", capture::path_text(metadata_path)}});
            return;
        }

        wait_for_quiet_video(folder / session::kVideoFile, context.settle_quiet, context.settle_limit);
        const RecoveredDuration duration = recovered_duration(
            folder, row, (*metadata)["duration_ms"].get<std::uint64_t>(), context.ffprobe);
        if (duration.source != DurationSource::Metadata) {
            if (auto written = rewrite_metadata(folder, *metadata, duration.duration_ms); !written) {
                log::warn(kAppLogTarget, "interrupted recording left as it is: its metadata cannot be written",
                          {{"session", row.id}, {"error", written.error()}});
                return;
            }
        }

        row.duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(
            duration.duration_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        row.uploaded = false;
        auto user = resolve_session_user(*context.auth, *context.token, store, row.id);
        if (!user) {
            row.state = std::string(store::session_state_name(store::SessionState::Stopped));
            auto saved = store.upsert_session(row);
            log::warn(kAppLogTarget, "recovered an interrupted recording; not submitted",
                      {{"session", row.id},
                       {"duration_ms", duration.duration_ms},
                       {"error", saved ? user.error() : saved.error().text()}});
            return;
        }
        row.state = std::string(store::session_state_name(store::SessionState::Submitted));
        auto submitted = store.submit_session(row, plan_session_jobs(folder, row.id, *user), unix_now_ms(),
                                              submit_write_hook());
        if (!submitted) {
            log::error(kAppLogTarget, "failed to submit a recovered recording",
                       {{"session", row.id}, {"error", submitted.error().text()}});
            return;
        }
        // Jobs an earlier version queued and finished before it was stopped stay as they were.
        if (auto marked = upload::mark_uploaded_and_reclaim(store, row.id); !marked)
            log::warn(kAppLogTarget, "failed to mark an uploaded session",
                      {{"session", row.id}, {"error", marked.error().text()}});
        log::warn(kAppLogTarget, "recovered an interrupted recording and submitted it",
                  {{"session", row.id},
                   {"duration_ms", duration.duration_ms},
                   {"source", source_name(duration.source)},
                   {"user", *user}});
    }

    // The first version of "metadata.json" says what was asked for; the recorder's stop would have
    // put in what was recorded. Only those members change: the rest stays as it was written.
    static Result<void, std::string> rewrite_metadata(const fs::path& folder, vx::ordered_json metadata,
                                                      std::uint64_t duration_ms) {
        metadata["duration_ms"] = duration_ms;
        if (metadata.contains("has_audio"))
            metadata["has_audio"] = true_member(metadata, "has_audio") &&
                                    has_bytes_beyond(folder / session::kAudioFile, capture::flac_head_bytes);
        if (metadata.contains("has_a11y"))
            metadata["has_a11y"] = true_member(metadata, "has_a11y") &&
                                   has_bytes_beyond(folder / session::kA11yFile, 0);
        if (metadata.contains("has_html"))
            metadata["has_html"] = true_member(metadata, "has_html") &&
                                   has_bytes_beyond(folder / session::kHtmlFile, 0);
        auto written = session::replace_file(folder / session::kMetadataFile, vx::dump(metadata, 2));
        if (!written) return fail(written.error().message);
        return {};
    }
};

}  // namespace

namespace {

// How long a start cut short can go on writing its files: the encoder writes until it is ended,
// within its grace.
constexpr auto kCutShortStartSpan = std::chrono::seconds(10);

// Whether the folder holds only what a start cut short leaves: no final "metadata.json" (a
// recording that stopped has its length there), and files all last written within moments of each
// other. The folder of a recording that ran but lost its row (a database replaced by hand, an older
// copy put back) is kept: its files are the only copy of it.
bool written_only_at_its_start(const fs::path& folder) {
    if (auto text = read_whole(folder / session::kMetadataFile)) {
        auto metadata = vx::parse_ordered_json(*text);
        if (!metadata || !metadata->is_object() || !(*metadata)["duration_ms"].is_number_unsigned() ||
            (*metadata)["duration_ms"].get<std::uint64_t>() != 0)
            return false;
    }
    std::error_code ec;
    fs::directory_iterator files(folder, ec);
    if (ec) return false;
    std::optional<fs::file_time_type> first, last;
    for (const fs::directory_entry& file : files) {
        std::error_code time_error;
        const fs::file_time_type written = file.last_write_time(time_error);
        if (time_error) return false;
        if (!first || written < *first) first = written;
        if (!last || written > *last) last = written;
    }
    return !first || *last - *first <= kCutShortStartSpan;
}

}  // namespace

void remove_folders_without_rows(const std::vector<store::SessionRow>& rows, const fs::path& sessions_dir) {
    std::set<std::string> listed;
    for (const store::SessionRow& row : rows) listed.insert(row.id);
    std::error_code ec;
    fs::directory_iterator entries(sessions_dir, ec);
    if (ec) return;  // no sessions folder yet
    std::vector<fs::path> unlisted;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code kind_error;
        // Only folders named as the recorder names them; a link is left alone.
        if (!session::is_session_id(name) || listed.count(name) != 0 || vx::is_link(entry.path()) ||
            !entry.is_directory(kind_error))
            continue;
        unlisted.push_back(entry.path());
    }
    for (const fs::path& folder : unlisted) {
        if (!written_only_at_its_start(folder)) {
            log::warn(kAppLogTarget, "a session folder has no row in the store; it is left as it is",
                      {{"session", folder.filename().string()}});
            continue;
        }
        std::error_code removed;
        fs::remove_all(folder, removed);
        log::warn(kAppLogTarget, "removed the folder of a recording whose start was cut short",
                  {{"session", folder.filename().string()}, {"error", removed ? removed.message() : std::string()}});
    }
}

std::vector<store::SessionRow> interrupted_sessions(store::Store& store, const fs::path& sessions_dir) {
    std::vector<store::SessionRow> out;
    auto rows = store.list_sessions();
    if (!rows) {
        log::error(kAppLogTarget, "could not look for interrupted recordings", {{"error", rows.error().text()}});
        return out;
    }
    remove_folders_without_rows(*rows, sessions_dir);
    for (store::SessionRow& row : *rows) {
        const auto state = store::parse_session_state(row.state);
        if (state == store::SessionState::Recording || state == store::SessionState::Stopped)
            out.push_back(std::move(row));
    }
    return out;
}

// In this order: the recorder's own final "metadata.json" (a stop that got that far measured the
// video already); the row of a stop that measured the video but was killed before rewriting the
// metadata; ffprobe's duration of "video.mp4" (the same measure a stop takes); and, when the video
// cannot be read, the latest time stamp in "events.jsonl", "a11y.jsonl" and "video_sync.jsonl",
// which is how far the recording got on its own clock.
RecoveredDuration recovered_duration(const fs::path& folder, const store::SessionRow& row,
                                     std::uint64_t metadata_duration_ms, const fs::path& ffprobe) {
    if (metadata_duration_ms > 0) return {metadata_duration_ms, DurationSource::Metadata};
    if (row.duration_ms > 0) return {static_cast<std::uint64_t>(row.duration_ms), DurationSource::Row};
    if (auto probed = probe_video(folder / session::kVideoFile, ffprobe); probed && probed->duration_ms > 0)
        return {probed->duration_ms, DurationSource::Video};
    std::uint64_t latest = 0;
    for (const char* file : {session::kEventsFile, session::kA11yFile, "video_sync.jsonl"})
        latest = std::max(latest, last_time_ms(folder / file));
    if (latest > 0) return {latest, DurationSource::Timestamps};
    return {0, DurationSource::None};
}

void recover_sessions(const RecoveryContext& context, const std::vector<store::SessionRow>& rows) {
    if (rows.empty()) return;
    auto store = store::Store::open(context.db_path);
    if (!store) {
        log::error(kAppLogTarget, "could not open the store to recover interrupted recordings",
                   {{"error", store.error().text()}});
        return;
    }
    Recovering recovering{context, *store};
    for (const store::SessionRow& row : rows) recovering.run(row);
}

}  // namespace vx::app
