#pragma once

// The text of the files the recorder itself writes into a session folder: "metadata.json"
// (pretty, members in a fixed order), and the lines of "events.jsonl", "a11y.jsonl" and
// "html.jsonl" (compact, one record and a line feed each).

#include "capture/capture_info.h"
#include "capture/input_event.h"
#include "common/json.h"
#include "common/result.h"
#include "session/session_error.h"
#include "session/start_options.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vx::session {

inline constexpr const char* kMetadataFile = "metadata.json";
inline constexpr const char* kEventsFile = "events.jsonl";
inline constexpr const char* kA11yFile = "a11y.jsonl";
inline constexpr const char* kHtmlFile = "html.jsonl";
inline constexpr const char* kVideoFile = "video.mp4";
inline constexpr const char* kAudioFile = "audio.flac";

struct SessionMetadata {
    std::string session_id;
    std::string name;
    std::optional<std::string> target_app;
    store::Os os = store::Os::Linux;
    ScreenInfo screen;
    capture::VideoSettings video;
    std::uint64_t duration_ms = 0;
    std::uint64_t video_start_offset_ms = 0;
    bool has_audio = false;
    bool has_a11y = false;
    bool has_html = false;
    std::uint64_t dropped_events = 0;

    bool operator==(const SessionMetadata&) const = default;
};

// The version written when the recording starts: what was asked for, nothing measured yet.
SessionMetadata first_metadata(const std::string& session_id, const StartOptions& options);

// The version written at stop, from what the sources reported and what is on disk. `audio` is the
// microphone's result when it ran and stopped cleanly.
SessionMetadata final_metadata(const std::string& session_id, const StartOptions& options,
                               const std::filesystem::path& session_dir, const capture::VideoInfo& video,
                               const std::optional<capture::AudioInfo>& audio, std::uint64_t dropped_events);

ordered_json metadata_json(const SessionMetadata& metadata);
// Two-space indented, LF line ends, no line break after the closing brace.
std::string metadata_text(const SessionMetadata& metadata);

// Replaces "metadata.json" in `session_dir` without ever leaving it truncated. A file that cannot
// be created (or renamed into place) is an Io error; a failed write is a Serialization error.
[[nodiscard]] Result<void, SessionError> write_metadata(const std::filesystem::path& session_dir,
                                                        const SessionMetadata& metadata);

ordered_json event_json(const capture::InputEvent& event);
// One "events.jsonl" line, line feed included.
std::string event_line(const capture::InputEvent& event);
// One snapshot line, line feed included. The value's objects are already in key order.
std::string snapshot_line(const json& snapshot);

// A file size of 0, a missing file and an unreadable one all count as no content.
bool file_has_content(const std::filesystem::path& path);
// Whether the file is there, readable, and larger than `bytes`.
bool file_size_beyond(const std::filesystem::path& path, std::uintmax_t bytes);

}  // namespace vx::session
