#include "app/commands.h"

#include "app/log_target.h"
#include "app/recording_names.h"
#include "app/submit.h"
#include "session/session_id.h"
#include "common/log.h"
#include "common/saturating.h"
#include "common/time.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>

namespace vx::app {

namespace {

// Below this much free space on the sessions volume, a write there that failed is taken for a
// full disk: the room a stopped session needs to be finished.
constexpr std::uint64_t kFullDiskBytes = session::kFinishRoomBytes;

constexpr const char* kDiskFullStop =
    "Could not stop the recording: the disk that holds your recordings is full. Free up space on it, then press "
    "Stop again to save the recording and submit it for upload.";

constexpr const char* kPermissionHint =
    ". Grant Screen Recording + Accessibility to Zelvane in System Settings \u203a Privacy & Security, then try again.";

std::uint32_t at_least_two(std::uint32_t v) { return v < 3 ? 2 : v; }
std::uint32_t even_floor(std::uint32_t v) { return v & ~std::uint32_t{1}; }

}  // namespace

capture::VideoSettings compute_video_size(const session::ScreenInfo& screen, capture::ResolutionMode mode,
                                          std::uint32_t fps) {
    const std::uint32_t w = at_least_two(saturating_mul(screen.width, screen.scale));
    const std::uint32_t h = at_least_two(saturating_mul(screen.height, screen.scale));
    capture::VideoSettings video;
    video.fps = fps;
    video.resolution_mode = mode;
    if (mode == capture::ResolutionMode::Native) {
        video.width = even_floor(w);
        video.height = even_floor(h);
        return video;
    }
    const float ratio = static_cast<float>(w) / static_cast<float>(h);
    const std::uint32_t cap = mode == capture::ResolutionMode::P1440 ? 2560 : 1920;
    video.width = even_floor(std::min(w, cap));
    const float half = static_cast<float>(video.width) / ratio * 0.5f;
    const std::uint32_t doubled = saturating_cast<std::uint32_t>(std::round(half)) * 2u;
    video.height = at_least_two(doubled);
    return video;
}

namespace {

bool disk_full_failure(const AppState& state, const std::string& error) {
    // SQLite's own words for a full disk under the database, and the recorder's when it waits for room.
    if (error.find("database or disk is full") != std::string::npos) return true;
    if (error.rfind("insufficient disk space: ", 0) == 0) return true;
    const auto free_bytes = session::free_disk_bytes(state.sessions_dir);
    return free_bytes && *free_bytes < kFullDiskBytes;
}

constexpr const char* kBusyStop =
    "Could not finish the recording: another program is using the database that lists your recordings. The "
    "recording is kept on this computer; press Stop again to save it and submit it for upload.";

std::string stop_failure_text(const AppState& state, const std::string& error) {
    if (!disk_full_failure(state, error)) return database_busy(error) ? std::string(kBusyStop) : error;
    log::warn(kAppLogTarget, "the disk that holds the recordings is full; the stop waits for space",
              {{"error", error}});
    return kDiskFullStop;
}

// The same for a stop the program made on its own, which it also finishes on its own.
std::string automatic_failure_text(const AppState& state, const std::string& error) {
    if (!disk_full_failure(state, error)) return error;
    log::warn(kAppLogTarget, "the disk that holds the recordings is full; the stop waits for space",
              {{"error", error}});
    return "the disk that holds your recordings is full. Free up space on it, and Zelvane submits the recording by "
           "itself.";
}

// A session left stopped (an automatic stop whose submit failed, or a page that started anew after
// a failed Stop) must not keep the user from recording: it is submitted now, and when that fails
// it is set aside, to be submitted by the program later.
// Gives why, when the session could be neither submitted nor set aside.
std::optional<std::string> clear_stopped_session(AppState& state) {
    std::optional<std::string> id;
    {
        auto slot = state.recorder.lock();
        if (!slot || !slot->get()) return std::nullopt;
        const session::SessionState current = slot->get()->state();
        if (current != session::SessionState::Stopped && current != session::SessionState::Reviewing)
            return std::nullopt;
        id = slot->get()->active_session_id();
    }
    if (!id) return std::nullopt;
    auto submitted = submit_recorded_session(state);
    if (submitted) return std::nullopt;
    {
        auto slot = state.recorder.lock();
        if (!slot || !slot->get() || slot->get()->active_session_id() != id) return std::nullopt;
        auto set_aside = slot->get()->set_aside();
        if (!set_aside) {
            const std::string error = set_aside.error().text();
            if (!disk_full_failure(state, error)) return error;
            return std::string(
                "the disk that holds your recordings is full, and the last recording is not saved yet. Free up "
                "space on it, then try again.");
        }
    }
    log::warn(kAppLogTarget,
              "a stopped session could not be submitted before a new recording; it is kept to submit later",
              {{"session", *id}, {"error", submitted.error()}});
    if (state.keep_submitting) state.keep_submitting(*id, std::nullopt);
    return std::nullopt;
}

}  // namespace

CommandResult start_recording_blocking(AppState& state, const std::string& name) {
    if (auto kept = clear_stopped_session(state)) return fail("Could not start recording: " + *kept);
    auto slot = state.recorder.lock();
    if (!slot) return fail(std::string(kRecorderPoisoned));
    if (!slot->get()) return fail(std::string(kNoRecorder));

    session::StartOptions options;
    options.name = session_task_name(name, static_cast<std::int64_t>(system_now_secs()));
    options.video = compute_video_size(state.screen, capture::ResolutionMode::P1080, 30);
    options.screen = state.screen;
    options.audio = true;
    options.a11y = true;
    options.html = true;
    options.os = session::current_os();

    auto started = slot->get()->start(std::move(options));
    if (started) {
        if (auto notice = state.recording_notice.lock()) notice->get().reset();
        return ordered_json(*started);
    }
    const std::string text = started.error().text();
    if (text.find("permission") != std::string::npos)
        return fail("Could not start recording: " + text + kPermissionHint);
    return fail("Could not start recording: " + text);
}

CommandResult stop_recording_body(AppState& state) {
    {
        auto slot = state.recorder.lock();
        if (!slot) return fail(std::string(kRecorderPoisoned));
        if (!slot->get()) return fail(std::string(kNoRecorder));
        session::Recorder& recorder = *slot->get();
        if (recorder.state() == session::SessionState::Recording) {
            auto stopped = recorder.stop();
            if (!stopped) return fail(stop_failure_text(state, stopped.error().text()));
        }
    }
    bool stopped = false;
    {
        auto slot = state.recorder.lock();
        if (!slot) return fail(std::string(kRecorderPoisoned));
        if (!slot->get()) return ordered_json(nullptr);
        stopped = slot->get()->state() == session::SessionState::Stopped;
    }
    if (!stopped) return ordered_json(nullptr);
    auto submitted = submit_recorded_session(state);
    if (!submitted) {
        // The submit's own words for a busy database name Submit; this was a Stop.
        const bool busy = submitted.error().rfind("Could not submit the recording: another program", 0) == 0;
        return fail(busy ? std::string(kBusyStop) : stop_failure_text(state, submitted.error()));
    }
    return submitted;
}

CommandResult recording_state(AppState& state) {
    // The page asks this every few seconds on the UI thread, while a start or a stop (the watchdog's
    // too) may hold the recorder lock for seconds: a busy lock is not waited for, and the answer is
    // the state the Recorder last published. "recording" during a stop until the stop has finished.
    auto held = state.recorder.try_lock();
    if (!held) return fail(std::string(kRecorderPoisoned));
    const auto answer = [](bool recording) { return ordered_json(recording ? "recording" : "idle"); };
    if (*held) return answer((*held)->get() && (*held)->get()->state() == session::SessionState::Recording);
    if (state.recorder_state) return answer(state.recorder_state->load() == session::SessionState::Recording);
    // A state put together without setup has no published view: wait for the lock.
    auto slot = state.recorder.lock();
    if (!slot) return fail(std::string(kRecorderPoisoned));
    return answer(slot->get() && slot->get()->state() == session::SessionState::Recording);
}

namespace {

// What became of a recording the program stopped on its own, after the sentence that says why.
std::string automatic_stop_reason(const std::string& why, const std::optional<std::string>& failure) {
    if (failure) return why + " What was recorded until then is saved, but could not be submitted: " + *failure;
    return why + " What was recorded until then is saved and submitted for upload.";
}

constexpr const char* kScreenEnded =
    "Recording stopped: the screen capture ended unexpectedly, so nothing more could be recorded.";

// The submit that follows an automatic stop. The lock is free for a moment before it, as in
// stop_recording: a Stop pressed meanwhile submits the session itself, which is no failure here.
std::optional<std::string> submit_after_automatic_stop(AppState& state, const std::string& id) {
    auto submitted = submit_recorded_session(state);
    if (submitted) return std::nullopt;
    auto slot = state.recorder.lock();
    const bool still_held = slot && slot->get() && slot->get()->active_session_id() == id;
    if (!still_held) return std::nullopt;
    log::error(kAppLogTarget, "failed to submit a session the program stopped",
               {{"error", submitted.error()}, {"session", id}});
    return automatic_failure_text(state, submitted.error());
}

void set_stop_reason(AppState& state, const std::string& id, std::string reason) {
    if (auto reasons = state.stop_reasons.lock()) (**reasons)[id] = std::move(reason);
}

// The recording an automatic stop took: its session, and the stop's own failure when it failed.
struct AutomaticStop {
    std::string id;
    std::optional<std::string> stop_error;
};

// Runs `stop` on the held recorder: true when it stopped the recording, false when there was none
// to stop (stopped meanwhile). Nothing when there is nothing to finish.
std::optional<AutomaticStop> stop_automatically(
    AppState& state, std::string_view failure_line,
    const std::function<Result<bool, session::SessionError>(session::Recorder&)>& stop) {
    auto slot = state.recorder.lock();
    if (!slot || !slot->get()) return std::nullopt;
    session::Recorder& recorder = *slot->get();
    AutomaticStop taken{recorder.active_session_id().value_or(std::string()), std::nullopt};
    Result<bool, session::SessionError> stopped = stop(recorder);
    if (stopped && !*stopped) return std::nullopt;
    if (!stopped) {
        log::error(kAppLogTarget, failure_line, {{"error", stopped.error().text()}});
        taken.stop_error = stopped.error().text();
    }
    return taken;
}

// The submit after an automatic stop that did not fail, the reason the page is told, and the
// program's own retry of a session left unsubmitted. `reason` words the stop with what became of
// the submit (nothing when it was submitted).
void finish_automatic_stop(AppState& state, const AutomaticStop& taken,
                           const std::function<std::string(const std::optional<std::string>&)>& reason) {
    std::optional<std::string> failure;
    if (taken.stop_error)
        failure = automatic_failure_text(state, *taken.stop_error);
    else
        failure = submit_after_automatic_stop(state, taken.id);
    set_stop_reason(state, taken.id, reason(failure));
    if (failure && state.keep_submitting) state.keep_submitting(taken.id, reason(std::nullopt));
}

}  // namespace

std::string low_disk_stop_reason(const session::LowDiskStop& seen, const std::optional<std::string>& submit_error) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    return automatic_stop_reason(
        fmt::format("Recording stopped: only {} MiB left free on the disk that holds your recordings, and at least {} "
                    "MiB are needed to keep recording.",
                    seen.free_bytes / mib, seen.limit_bytes / mib),
        submit_error);
}

std::string screen_end_stop_reason(const std::optional<std::string>& submit_error) {
    return automatic_stop_reason(kScreenEnded, submit_error);
}

void stop_recording_on_low_disk(AppState& state) {
    std::optional<session::LowDiskStop> seen;
    // Still Recording after a failure (a failed video stop) or Stopped (a row or file that could not
    // be written): the program tries again, and the user's Stop finishes it too.
    const auto stop = [&seen](session::Recorder& recorder) -> Result<bool, session::SessionError> {
        auto stopped = recorder.stop_on_low_disk();
        if (!stopped) return fail(std::move(stopped).error());
        if (*stopped) seen = **stopped;
        return stopped->has_value();  // none: stopped meanwhile by the user
    };
    const auto taken = stop_automatically(state, "low-disk stop failed", stop);
    if (!taken) return;
    if (!seen) {
        const auto free_bytes = session::free_disk_bytes(state.sessions_dir);
        seen = session::LowDiskStop{free_bytes.value_or(0), session::kLowDiskBytes};
    }
    finish_automatic_stop(state, *taken, [&seen](const std::optional<std::string>& submit_error) {
        return low_disk_stop_reason(*seen, submit_error);
    });
}

void stop_recording_on_screen_end(AppState& state) {
    // False: stopped meanwhile, or the user's Stop is on it.
    const auto taken = stop_automatically(state, "stop after the screen capture ended failed",
                                          [](session::Recorder& recorder) { return recorder.stop_on_screen_end(); });
    if (!taken) return;
    finish_automatic_stop(state, *taken, &screen_end_stop_reason);
}

void note_microphone_end(AppState& state, const std::string& detail) {
    log::warn(kAppLogTarget, "the microphone stopped delivering sound; the recording goes on without it",
              {{"error", detail}});
    if (auto notice = state.recording_notice.lock())
        notice->get() = std::string(
            "The microphone stopped: the rest of this recording has no sound. The screen and your input are still "
            "being recorded.");
}

CommandResult recording_notice(AppState& state) {
    std::optional<std::string> text;
    if (auto notice = state.recording_notice.lock()) text = notice->get();
    if (!text) return ordered_json(nullptr);
    return ordered_json(*text);
}

CommandResult discard_session(AppState& state) {
    auto slot = state.recorder.lock();
    if (!slot) return fail(std::string(kRecorderPoisoned));
    if (!slot->get()) return fail(std::string(kNoRecorder));
    session::Recorder& recorder = *slot->get();
    const std::optional<std::string> id = recorder.active_session_id();
    // Taken meanwhile by a submit (the program's own retry) or by another discard.
    if (!id && recorder.state() == session::SessionState::Idle) {
        if (const auto last = recorder.last_finished()) {
            if (last->state == session::SessionState::Discarded)
                return fail(std::string("Nothing to discard: the recording was already discarded."));
            return fail(std::string(
                "Could not discard the recording: it had already been submitted for upload, so it is kept."));
        }
    }
    const auto busy_or = [](const std::string& error) {
        if (!database_busy(error)) return error;
        return std::string(
            "Could not discard the recording: another program is using the database that lists your "
            "recordings. The recording is kept; press Discard again in a moment.");
    };
    // A submit that failed part way leaves the session stopped with some of its files queued:
    // they go before the session does, so the worker sends nothing more of it.
    const session::SessionState current = recorder.state();
    if (id && (current == session::SessionState::Stopped || current == session::SessionState::Reviewing)) {
        auto cancelled = recorder.store().cancel_session_jobs(*id);
        if (!cancelled) return fail(busy_or(cancelled.error().text()));
        if (*cancelled > 0)
            log::info("vistrel_app_lib", "cancelled queued uploads of a discarded session",
                      {{"session", *id}, {"count", *cancelled}});
    }
    auto discarded = recorder.discard();
    if (!discarded) return fail(busy_or(discarded.error().text()));
    if (id && session::is_session_id(*id)) {
        std::error_code ec;
        std::filesystem::remove_all(state.sessions_dir / *id, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            log::warn("vistrel_app_lib", "failed to remove discarded session dir",
                      {{"error", ec.message()}, {"session", *id}});
    }
    return ordered_json(nullptr);
}

}  // namespace vx::app
