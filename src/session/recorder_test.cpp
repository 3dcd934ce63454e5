#include "session/recorder.h"

#include "capture/video_capture.h"

#include "session/open_files_probe.h"
#include "session/recorder_test_rig.h"
#include "session/session_id.h"

#include "common/testing/log_capture.h"
#include "common/testing/eventually.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

namespace vx::session {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;
using testing::descriptors_under;
using testing::HtmlSlot;
using testing::open_descriptors;
using testing::read_file;
using testing::read_json;
using testing::read_lines;
using testing::Rig;
using vx::testing::eventually;
using Calls = std::vector<std::string>;

capture::InputEvent key_event(std::uint64_t t_ms, const char* key) {
    capture::InputEvent event;
    event.t_ms = t_ms;
    event.context = capture::ForegroundInfo{"gedit", std::nullopt};
    event.kind = capture::KeyDown{key, std::nullopt};
    return event;
}

enum class Call { Start, Stop, Submit, Discard };

Result<void, SessionError> invoke(Recorder& recorder, Call call) {
    switch (call) {
    case Call::Start: {
        auto started = recorder.start(Rig::options());
        if (!started) return fail(started.error());
        return {};
    }
    case Call::Stop: return recorder.stop();
    case Call::Submit: return recorder.submit();
    case Call::Discard: return recorder.discard();
    }
    return {};
}

void drive_to(Rig& rig, SessionState state) {
    if (state == SessionState::Idle) return;
    ASSERT_TRUE(rig.rec().start(Rig::options()));
    if (state == SessionState::Recording) return;
    ASSERT_TRUE(rig.rec().stop());
}

TEST(Recorder, StateMachine) {
    struct Case {
        SessionState from;
        Call call;
        const char* refusal;  // nullptr: the call goes through
        SessionState to;
        const char* row_state;  // the row's state afterwards; nullptr: no row
    } cases[] = {
        {SessionState::Idle, Call::Start, nullptr, SessionState::Recording, "Recording"},
        {SessionState::Idle, Call::Stop, "stop requires Recording state", SessionState::Idle, nullptr},
        {SessionState::Idle, Call::Submit, "submit requires Stopped/Reviewing", SessionState::Idle, nullptr},
        {SessionState::Idle, Call::Discard, "discard requires Stopped/Reviewing", SessionState::Idle, nullptr},
        {SessionState::Recording, Call::Start, "start requires Idle state", SessionState::Recording, "Recording"},
        {SessionState::Recording, Call::Stop, nullptr, SessionState::Stopped, "Stopped"},
        {SessionState::Recording, Call::Submit, "submit requires Stopped/Reviewing", SessionState::Recording,
         "Recording"},
        {SessionState::Recording, Call::Discard, "discard requires Stopped/Reviewing", SessionState::Recording,
         "Recording"},
        {SessionState::Stopped, Call::Start, "start requires Idle state", SessionState::Stopped, "Stopped"},
        {SessionState::Stopped, Call::Stop, "stop requires Recording state", SessionState::Stopped, "Stopped"},
        {SessionState::Stopped, Call::Submit, nullptr, SessionState::Idle, "Submitted"},
        {SessionState::Stopped, Call::Discard, nullptr, SessionState::Idle, "Discarded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << store::session_state_name(c.from) << " call " << static_cast<int>(c.call));
        Rig rig;
        drive_to(rig, c.from);
        const auto id_before = rig.rec().active_session_id();
        const auto rows_before = rig.rows();
        rig.log->take();

        auto outcome = invoke(rig.rec(), c.call);
        EXPECT_EQ(rig.rec().state(), c.to);
        if (c.refusal != nullptr) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind(), SessionError::Kind::InvalidTransition);
            EXPECT_EQ(outcome.error().text(), std::string("invalid state transition: ") + c.refusal);
            EXPECT_EQ(rig.rec().active_session_id(), id_before);
            EXPECT_EQ(rig.rows(), rows_before);
            EXPECT_EQ(rig.log->take(), Calls{});  // no source was touched
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error().text();
        const auto rows = rig.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].state, c.row_state);
        EXPECT_FALSE(rows[0].uploaded);
        if (c.to == SessionState::Idle) {
            EXPECT_EQ(rig.rec().active_session_id(), std::nullopt);
            // Submit and discard leave the folder for the caller.
            EXPECT_TRUE(std::filesystem::exists(rig.session_dir(rows[0].id) / kMetadataFile));
        } else {
            EXPECT_EQ(rig.rec().active_session_id(), rows[0].id);
        }
    }
}

TEST(Recorder, StartFailuresLeaveIdleWithNothingRunning) {
    enum class Leftover { Nothing, FolderWithEmptyEvents };
    struct Case {
        const char* label;
        std::function<void(Rig&)> arrange;
        std::string error_prefix;
        SessionError::Kind kind;
        Leftover leftover;
        Calls undo;  // the calls after input.start (or video.start), in order
    } cases[] = {
        {"too little disk",
         [](Rig& rig) { *rig.free_bytes = 1073741824u; },
         "insufficient disk space: 1073741824 bytes free on the sessions volume, need at least 2147483648 (free "
         "up space and try again)",
         SessionError::Kind::InsufficientDisk,
         Leftover::Nothing,
         {}},
        {"sessions root cannot be made",
         [](Rig& rig) {
             std::filesystem::create_directories(rig.root.parent_path());
             std::ofstream(rig.root) << "a file where the folder should be";
         },
         "io error: ",
         SessionError::Kind::Io,
         Leftover::Nothing,
         {}},
        {"video",
         [](Rig& rig) { rig.video->start_failures.push_back(capture::CaptureError::unavailable("no display")); },
         "capture source unavailable: no display",
         SessionError::Kind::Capture,
         Leftover::FolderWithEmptyEvents,
         {"video.start"}},
        {"input",
         [](Rig& rig) {
             rig.input->start_failure = capture::CaptureError::permission_denied("Input hooks (SetWindowsHookEx)");
         },
         "permission not granted: Input hooks (SetWindowsHookEx)",
         SessionError::Kind::Capture,
         Leftover::Nothing,
         {"video.start", "input.start", "video.stop"}},
        {"metadata",
         [](Rig& rig) {
             rig.video->on_start = [](const std::filesystem::path& video) {
                 std::filesystem::create_directory(video.parent_path() / kMetadataFile);
             };
         },
         "io error: ",
         SessionError::Kind::Io,
         Leftover::Nothing,
         {"video.start", "input.start", "audio.start", "audio.stop", "video.stop", "input.stop"}},
        {"store",
         [](Rig& rig) { rig.rows_blocker->refuse("Recording"); },
         "sqlite error: ",
         SessionError::Kind::Store,
         Leftover::Nothing,
         {"video.start", "input.start", "audio.start", "audio.stop", "video.stop", "input.stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig(HtmlSlot::Fake);
        c.arrange(rig);
        auto started = rig.rec().start(Rig::options());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), c.kind);
        EXPECT_EQ(started.error().text().substr(0, c.error_prefix.size()), c.error_prefix) << started.error().text();
        EXPECT_EQ(rig.rec().state(), SessionState::Idle);
        EXPECT_EQ(rig.rec().active_session_id(), std::nullopt);
        EXPECT_EQ(rig.log->take(), c.undo);
        EXPECT_FALSE(rig.video->running);
        EXPECT_FALSE(rig.input->running);
        EXPECT_FALSE(rig.audio->running);
        EXPECT_EQ(rig.input->sink, nullptr);
        EXPECT_TRUE(rig.rows().empty());
        EXPECT_EQ(descriptors_under(rig.root), 0u);
        const auto folders = rig.session_folders();
        if (c.leftover == Leftover::Nothing) {
            EXPECT_TRUE(folders.empty());
        } else {
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_TRUE(is_session_id(folders[0]));
            std::vector<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(rig.root / folders[0]))
                files.push_back(entry.path().filename().string());
            EXPECT_EQ(files, std::vector<std::string>{kEventsFile});
            EXPECT_EQ(std::filesystem::file_size(rig.root / folders[0] / kEventsFile), 0u);
        }

        // The snapshot sources are back in their slots: the next recording polls them again.
        if (std::filesystem::is_regular_file(rig.root)) std::filesystem::remove(rig.root);
        *rig.free_bytes = std::uint64_t{100} << 30;
        rig.video->on_start = nullptr;
        rig.input->start_failure.reset();
        rig.rows_blocker->allow_all();
        const int polled = rig.a11y->calls;
        const int polled_html = rig.html->calls;
        auto again = rig.rec().start(Rig::options());
        ASSERT_TRUE(again) << again.error().text();
        rig.wait_for_snapshots(polled + 1);
        // A stop that comes before the HTML poller's first turn leaves its file empty.
        rig.wait_for_html_snapshots(polled_html + 1);
        ASSERT_TRUE(rig.rec().stop());
        EXPECT_FALSE(read_file(rig.session_dir(*again) / kA11yFile).empty());
        EXPECT_FALSE(read_file(rig.session_dir(*again) / kHtmlFile).empty());
    }
}

TEST(Recorder, FreeSpaceRuleEdges) {
    struct Case {
        std::optional<std::uint64_t> free_bytes;
        bool starts;
    } cases[] = {
        {2147483647u, false}, {2147483648u, true}, {std::nullopt, true},  // unknown: the rule is skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free_bytes ? std::to_string(*c.free_bytes) : "unknown");
        Rig rig;
        *rig.free_bytes = c.free_bytes;
        EXPECT_EQ(rig.rec().start(Rig::options()).has_value(), c.starts);
    }
}

TEST(Recorder, RecordsAWholeSession) {
    Rig rig;
    const auto before_ms = session_now_ms();
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_TRUE(is_session_id(*id));
    EXPECT_EQ(rig.rec().active_session_id(), *id);
    const auto dir = rig.session_dir(*id);

    // The first metadata says what was asked for.
    const auto first = read_file(dir / kMetadataFile);
    EXPECT_EQ(first, metadata_text(first_metadata(*id, Rig::options())));

    // The files the recorder writes are not handed to child processes.
    EXPECT_EQ(open_descriptors(dir / kEventsFile), std::vector<bool>{true});
    rig.wait_for_snapshots(1);
    EXPECT_EQ(open_descriptors(dir / kA11yFile), std::vector<bool>{true});

    std::vector<std::string> expected_lines;
    for (std::uint64_t i = 0; i < 120; ++i) {
        const auto event = key_event(i * 10, i % 2 == 0 ? "65" : "66");
        rig.emit(event);
        expected_lines.push_back(event_line(event));
    }
    rig.wait_for_snapshots(3);
    rig.log->take();
    ASSERT_TRUE(rig.rec().stop());
    EXPECT_EQ(rig.log->take(), (Calls{"audio.stop", "input.stop", "video.stop"}));
    EXPECT_EQ(rig.rec().state(), SessionState::Stopped);

    const auto lines = read_lines(dir / kEventsFile);
    ASSERT_EQ(lines.size(), expected_lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i] + "\n", expected_lines[i]);

    const auto snapshots = read_lines(dir / kA11yFile);
    ASSERT_GE(snapshots.size(), 3u);
    for (const auto& line : snapshots) EXPECT_EQ(line.rfind("{\"t_ms\":", 0), 0u) << line;
    EXPECT_EQ(read_file(dir / kHtmlFile), "");

    const auto metadata = read_json(dir / kMetadataFile);
    EXPECT_EQ(metadata["session_id"], *id);
    EXPECT_EQ(metadata["duration_ms"], 4321);
    EXPECT_EQ(metadata["video_start_offset_ms"], 120);
    EXPECT_EQ(metadata["video"], json({{"width", 1280}, {"height", 720}, {"fps", 30}, {"resolution_mode", "1080p"}}));
    EXPECT_EQ(metadata["has_audio"], true);
    EXPECT_EQ(metadata["has_a11y"], true);
    EXPECT_EQ(metadata["has_html"], false);  // asked for; the null source never gives one
    EXPECT_EQ(metadata["dropped_events"], 0);
    EXPECT_EQ(metadata["os"], "linux");

    const auto row = rig.row(*id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "Stopped");
    EXPECT_EQ(row->duration_ms, 4321);
    EXPECT_EQ(row->task_instruction, "Write a letter");
    EXPECT_EQ(row->target_app, std::nullopt);
    EXPECT_EQ(row->os, store::Os::Linux);
    EXPECT_GE(row->created_at_ms, static_cast<std::int64_t>(before_ms));
    EXPECT_LE(row->created_at_ms, static_cast<std::int64_t>(session_now_ms()));

    // Submit releases the session, which closes "events.jsonl" before the upload is planned.
    ASSERT_TRUE(rig.rec().submit());
    EXPECT_TRUE(open_descriptors(dir / kEventsFile).empty());
    EXPECT_EQ(rig.row(*id)->state, "Submitted");

    // The next recording gets a fresh folder and its snapshot source back.
    const int polled = rig.a11y->calls;
    auto second = rig.rec().start(Rig::options());
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *id);
    rig.wait_for_snapshots(polled + 1);
    ASSERT_TRUE(rig.rec().stop());
    EXPECT_FALSE(read_file(rig.session_dir(*second) / kA11yFile).empty());
    EXPECT_EQ(rig.rows().size(), 2u);
}

TEST(Recorder, WatchdogFlushesEventsWhileRecording) {
    Rig rig;
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    const auto events = rig.session_dir(*id) / kEventsFile;
    // Far fewer than the sink's own flush count: only the watchdog can push these out.
    for (std::uint64_t i = 0; i < 3; ++i) rig.emit(key_event(i, "65"));
    // A flush may come between two of the events: wait for all three.
    eventually([&] { return read_lines(events).size() >= 3; });
    EXPECT_EQ(read_lines(events).size(), 3u);
    EXPECT_EQ(rig.rec().state(), SessionState::Recording);
}

TEST(Recorder, OptionalCapturesThatFailNeverFailAStart) {
    Rig rig;
    rig.audio->start_failure = capture::CaptureError::unavailable("no microphone");
    // Something already sits where the snapshot file would go.
    rig.video->on_start = [](const std::filesystem::path& video) {
        std::filesystem::create_directory(video.parent_path() / kA11yFile);
    };
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id) << id.error().text();
    const auto first = read_json(rig.session_dir(*id) / kMetadataFile);
    EXPECT_EQ(first["has_audio"], true);  // what was asked for
    EXPECT_EQ(first["has_a11y"], true);
    rig.log->take();
    ASSERT_TRUE(rig.rec().stop());
    EXPECT_EQ(rig.log->take(), (Calls{"input.stop", "video.stop"}));  // the microphone never ran
    const auto final = read_json(rig.session_dir(*id) / kMetadataFile);
    EXPECT_EQ(final["has_audio"], false);
    EXPECT_EQ(final["has_a11y"], false);
    EXPECT_EQ(rig.a11y->calls, 0);

    // The source stayed in its slot.
    rig.video->on_start = nullptr;
    rig.audio->start_failure.reset();
    ASSERT_TRUE(rig.rec().submit());
    auto second = rig.rec().start(Rig::options());
    ASSERT_TRUE(second);
    rig.wait_for_snapshots(1);
    ASSERT_TRUE(rig.rec().stop());
    EXPECT_EQ(read_json(rig.session_dir(*second) / kMetadataFile)["has_a11y"], true);
}

TEST(Recorder, VideoStopFailureKeepsRecordingThenARepeatedStopFinishes) {
    struct Case {
        const char* label;
        bool second_video_stop_fails;
        std::uint64_t duration_ms;
        std::uint32_t width, height;
    } cases[] = {
        {"video fails again", true, 0, 1920, 1080},
        {"video recovers", false, 4321, 1280, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        auto id = rig.rec().start(Rig::options());
        ASSERT_TRUE(id);
        rig.video->stop_failures.push_back(capture::CaptureError::unavailable("encoder did not finish"));
        rig.log->take();

        auto first = rig.rec().stop();
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().text(), "capture source unavailable: encoder did not finish");
        EXPECT_EQ(rig.rec().state(), SessionState::Recording);
        EXPECT_EQ(rig.rec().active_session_id(), *id);
        EXPECT_EQ(rig.log->take(), (Calls{"audio.stop", "input.stop", "video.stop"}));
        EXPECT_EQ(rig.row(*id)->state, "Recording");
        EXPECT_EQ(read_json(rig.session_dir(*id) / kMetadataFile)["duration_ms"], 0);

        if (!c.second_video_stop_fails) rig.video->running = true;  // the retry finds the encoder again
        ASSERT_TRUE(rig.rec().stop());
        EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
        const auto metadata = read_json(rig.session_dir(*id) / kMetadataFile);
        EXPECT_EQ(metadata["duration_ms"], c.duration_ms);
        EXPECT_EQ(metadata["video"]["width"], c.width);
        EXPECT_EQ(metadata["video"]["height"], c.height);
        EXPECT_EQ(metadata["has_audio"], true);  // from the first attempt's microphone stop
        const auto row = rig.row(*id);
        EXPECT_EQ(row->state, "Stopped");
        EXPECT_EQ(row->duration_ms, static_cast<std::int64_t>(c.duration_ms));
        EXPECT_TRUE(rig.rec().submit());
    }
}

#if defined(VX_FAKE_FFMPEG) && defined(__linux__)
// Whether a live process of ours has `arg` among its arguments (a zombie shows none).
bool process_with_argument(const std::string& arg) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        // Processes come and go while the folder is read; one that is gone reads as empty.
        const std::string cmdline = read_file(it->path() / "cmdline");
        if (cmdline.find(arg) != std::string::npos) return true;
    }
    return false;
}

// Whether process `pid` has ended: gone, or a zombie. Its arguments vanish earlier, when its memory
// is let go, and on a loaded machine the end that a parent (and a pidfd) sees comes a while later.
bool process_ended(const std::string& pid) {
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                            (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

// The real screen video source over the stand-in encoder: it dies on its own, so the first stop
// reports "stopped early" and keeps the path, and the second stop's probe finds no video.
TEST(Recorder, EncoderThatDiedEarlyAndLeftNoVideoStillLetsTheSessionStop) {
    Rig rig;
    auto store = store::Store::open(rig.dir.path() / "real-video.db");
    ASSERT_TRUE(store);
    const std::filesystem::path root = rig.dir.path() / "real-video-sessions";
    auto video = std::make_unique<capture::VideoCapture>(
        30, capture::ResolutionMode::P1080, [](std::uint32_t, capture::ResolutionMode, const std::string& output) {
            // The stand-in picks its behaviour from its last argument and writes its file there.
            const auto exiting = std::filesystem::path(output).parent_path() / "early-exit.mp4";
            return std::vector<capture::CaptureMode>{{"fake", {"-y", exiting.string()}}};
        });
    video->with_binaries(VX_FAKE_FFMPEG, VX_FAKE_FFPROBE);
    Recorder recorder(root, std::move(*store), std::move(video),
                      std::make_unique<testing::FakeInput>(rig.log, rig.input));
    recorder.with_free_space_query(nullptr);

    StartOptions options = Rig::options();
    options.audio = options.a11y = options.html = false;
    auto id = recorder.start(options);
    ASSERT_TRUE(id) << id.error().text();
    const auto exiting = root / *id / "early-exit.mp4";
    const std::string exited = exiting.string() + ".exited";
    eventually([&] {
        return std::filesystem::exists(exited) && !process_with_argument(exiting.string()) &&
               process_ended(read_file(exited));
    });
    ASSERT_FALSE(process_with_argument(exiting.string()));
    ASSERT_TRUE(process_ended(read_file(exited))) << "the stand-in encoder, process " << read_file(exited);

    // The first stop finds the encoder gone, logs its last lines and probes its file at once; with
    // no readable video there, the recording is still running.
    const vx::testing::LogCapture lines("info");
    auto first = recorder.stop();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text().find("screen capture stopped early"), std::string::npos) << first.error().text();
    EXPECT_TRUE(first.error().text().find("no readable video at ") != std::string::npos ||
                first.error().text().find("ffprobe could not read the finalized video") != std::string::npos)
        << first.error().text();
    EXPECT_NE(lines.text().find("the screen encoder had ended before the stop session=" + *id), std::string::npos)
        << lines.text();
    EXPECT_NE(lines.text().find("screen capture stopped early"), std::string::npos) << lines.text();
    EXPECT_EQ(recorder.state(), SessionState::Recording);

    auto second = recorder.stop();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(recorder.state(), SessionState::Stopped);
    EXPECT_EQ(read_json(root / *id / kMetadataFile)["duration_ms"], 0);
    auto rows = store::Store::open(rig.dir.path() / "real-video.db")->list_sessions();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().state, "Stopped");

    auto third = recorder.stop();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().text(), "invalid state transition: stop requires Recording state");
    EXPECT_TRUE(recorder.submit());
    EXPECT_EQ(recorder.state(), SessionState::Idle);
}
#endif

TEST(Recorder, RowFailureDuringStopStillWritesTheFinalMetadata) {
    Rig rig;
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    rig.rows_blocker->refuse("Stopped");
    auto stopped = rig.rec().stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), SessionError::Kind::Store);
    EXPECT_EQ(stopped.error().text().rfind("sqlite error: ", 0), 0u) << stopped.error().text();
    EXPECT_NE(stopped.error().text().find("row refused"), std::string::npos) << stopped.error().text();
    EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
    EXPECT_EQ(read_json(rig.session_dir(*id) / kMetadataFile)["duration_ms"], 4321);
    EXPECT_EQ(rig.row(*id)->state, "Recording");

    rig.rows_blocker->allow_all();
    ASSERT_TRUE(rig.rec().submit());
    EXPECT_EQ(rig.row(*id)->state, "Submitted");
}

// A stop whose final "metadata.json" could not be written writes it before the session is
// submitted: the uploaded metadata describes the finished recording.
TEST(Recorder, FinalMetadataThatCouldNotBeWrittenIsWrittenBeforeSubmit) {
    Rig rig;
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    const auto metadata = rig.session_dir(*id) / kMetadataFile;
    // The replacement file cannot be made while a folder holds its name.
    std::filesystem::create_directory(rig.session_dir(*id) / "metadata.json.tmp");
    auto stopped = rig.rec().stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), SessionError::Kind::Io);
    EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
    EXPECT_EQ(read_json(metadata)["duration_ms"], 0);

    // Still refused: the session stays Stopped and submittable.
    auto refused = rig.rec().submit();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), SessionError::Kind::Io);
    EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
    EXPECT_EQ(rig.row(*id)->state, "Stopped");

    std::filesystem::remove(rig.session_dir(*id) / "metadata.json.tmp");
    ASSERT_TRUE(rig.rec().submit());
    EXPECT_EQ(read_json(metadata)["duration_ms"], 4321);
    EXPECT_EQ(rig.row(*id)->state, "Submitted");
}

// Planning comes after the metadata a failed stop left unwritten is in place: every job is planned
// from the file as it will be sent, never from a size measured before the rewrite.
TEST(Recorder, SubmitPlansTheFilesOnceTheyAreFinal) {
    Rig rig;
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    const auto metadata = rig.session_dir(*id) / kMetadataFile;
    std::filesystem::create_directory(rig.session_dir(*id) / "metadata.json.tmp");
    ASSERT_FALSE(rig.rec().stop());
    const auto first_size = std::filesystem::file_size(metadata);
    std::filesystem::remove(rig.session_dir(*id) / "metadata.json.tmp");

    std::optional<std::uintmax_t> planned_size;
    SubmitJobs jobs;
    jobs.now_ms = 5;
    jobs.plan = [&] {
        planned_size = std::filesystem::file_size(metadata);
        store::NewUploadJob job;
        job.session_id = *id;
        job.file_name = kMetadataFile;
        job.key = "sessions/u/" + *id + "/metadata.json";
        job.local_path = metadata.string();
        job.total_bytes = static_cast<std::int64_t>(*planned_size);
        job.part_size = 8388608;
        return std::vector<store::NewUploadJob>{job};
    };
    ASSERT_TRUE(rig.rec().submit(jobs));
    ASSERT_TRUE(planned_size);
    EXPECT_EQ(*planned_size, std::filesystem::file_size(metadata));
    EXPECT_NE(*planned_size, first_size);  // the final version is longer: "duration_ms": 4321
    EXPECT_EQ(read_json(metadata)["duration_ms"], 4321);
    EXPECT_EQ(rig.row(*id)->state, "Submitted");
}

// A screen encoder that ends by itself is told once, within a watchdog step, and one stop keeps
// what it wrote; a microphone that ends is told once and the recording goes on.
TEST(Recorder, ACaptureSourceThatEndsIsToldOnce) {
    const vx::testing::LogCapture lines("info");
    Rig rig;
    auto ends = std::make_shared<std::vector<CaptureEnd>>();
    auto ends_mutex = std::make_shared<std::mutex>();
    rig.rec().with_capture_end_notice([ends, ends_mutex](const CaptureEnd& end) {
        std::lock_guard lock(*ends_mutex);
        ends->push_back(end);
    });
    const auto told = [&] {
        std::lock_guard lock(*ends_mutex);
        return *ends;
    };
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    rig.emit(key_event(5, "65"));

    rig.audio->stream_failed = true;
    eventually([&] { return told().size() == 1; });
    ASSERT_EQ(told().size(), 1u);
    EXPECT_EQ(told()[0].source, CaptureEnd::Source::Microphone);
    EXPECT_EQ(told()[0].detail, "Connection terminated");
    auto not_ended = rig.rec().stop_on_screen_end();
    ASSERT_TRUE(not_ended);
    EXPECT_FALSE(*not_ended);
    EXPECT_EQ(rig.rec().state(), SessionState::Recording);

    rig.video->ended = true;
    eventually([&] { return told().size() == 2; });
    // More watchdog steps tell nothing more.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(told().size(), 2u);
    EXPECT_EQ(told()[1].source, CaptureEnd::Source::Screen);
    EXPECT_EQ(rig.rec().state(), SessionState::Recording);

    auto stopped = rig.rec().stop_on_screen_end();
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_TRUE(*stopped);
    EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
    EXPECT_EQ(rig.row(*id)->state, "Stopped");
    EXPECT_EQ(rig.row(*id)->duration_ms, 4321);
    const auto metadata = read_json(rig.session_dir(*id) / kMetadataFile);
    EXPECT_EQ(metadata["duration_ms"], 4321);
    EXPECT_EQ(metadata["has_audio"], true);
    EXPECT_EQ(read_lines(rig.session_dir(*id) / kEventsFile).size(), 1u);
    const std::string logged = lines.text();
    EXPECT_NE(logged.find("the screen capture ended by itself; stopping the recording session=" + *id),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("the screen encoder had ended before the stop session=" + *id +
                          " error=capture source unavailable: screen capture stopped early"),
              std::string::npos)
        << logged;

    auto again = rig.rec().stop_on_screen_end();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    ASSERT_TRUE(rig.rec().submit());
}

// An encoder that ended without a readable video still lets the automatic stop end the session:
// the events and the sound are kept.
TEST(Recorder, AScreenEndWithoutAReadableVideoStillStopsTheSession) {
    Rig rig;
    auto told = std::make_shared<std::atomic<int>>(0);
    rig.rec().with_capture_end_notice([told](const CaptureEnd&) { ++*told; });
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    rig.emit(key_event(5, "65"));
    rig.video->stop_failures.push_back(capture::CaptureError::unavailable("no readable video at x"));
    rig.video->ended = true;
    eventually([&] { return told->load() == 1; });
    auto stopped = rig.rec().stop_on_screen_end();
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_TRUE(*stopped);
    EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
    EXPECT_EQ(read_json(rig.session_dir(*id) / kMetadataFile)["duration_ms"], 0);
    EXPECT_EQ(read_lines(rig.session_dir(*id) / kEventsFile).size(), 1u);
}

// A stopped session set aside leaves its row "Stopped" and its folder, and the recorder Idle.
TEST(Recorder, SetAsideLeavesTheSessionStoppedForLater) {
    Rig rig;
    auto refused = rig.rec().set_aside();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid state transition: set aside requires Stopped/Reviewing");
    drive_to(rig, SessionState::Recording);
    EXPECT_FALSE(rig.rec().set_aside());
    EXPECT_EQ(rig.rec().state(), SessionState::Recording);

    ASSERT_TRUE(rig.rec().stop());
    const auto id = rig.rec().active_session_id();
    ASSERT_TRUE(id);
    auto aside = rig.rec().set_aside();
    ASSERT_TRUE(aside) << aside.error().text();
    EXPECT_EQ(*aside, *id);
    EXPECT_EQ(rig.rec().state(), SessionState::Idle);
    EXPECT_FALSE(rig.rec().active_session_id());
    EXPECT_EQ(rig.row(*id)->state, "Stopped");
    EXPECT_EQ(read_json(rig.session_dir(*id) / kMetadataFile)["duration_ms"], 4321);
    auto next = rig.rec().start(Rig::options());
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_NE(*next, *id);
}

// Below the low-disk limit the watchdog says so once; the stop it leads to is the ordinary stop,
// with one WARN event, and leaves a Stopped, submittable session. At the limit nothing happens.
TEST(Recorder, ALowDiskStopsTheRecordingAsStopDoes) {
    const vx::testing::LogCapture lines("info");
    Rig rig;
    auto notices = std::make_shared<std::atomic<int>>(0);
    auto queries = std::make_shared<std::atomic<int>>(0);
    auto free_bytes = std::make_shared<std::atomic<std::uint64_t>>(kRequiredFreeBytes);
    rig.rec()
        .with_low_disk_notice([notices] { ++*notices; })
        .with_free_space_query([queries, free_bytes](const std::filesystem::path&) -> std::optional<std::uint64_t> {
            ++*queries;
            return free_bytes->load();
        });
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    rig.emit(key_event(5, "65"));
    free_bytes->store(kLowDiskBytes);
    const int seen = queries->load();
    eventually([&] { return queries->load() >= seen + 5; });
    EXPECT_EQ(*notices, 0);
    auto not_low = rig.rec().stop_on_low_disk();
    ASSERT_TRUE(not_low);
    EXPECT_FALSE(*not_low);
    EXPECT_EQ(rig.rec().state(), SessionState::Recording);

    free_bytes->store(kLowDiskBytes - 1);
    eventually([&] { return notices->load() > 0; });
    const int after = queries->load();
    eventually([&] { return queries->load() >= after + 5; });
    EXPECT_EQ(*notices, 1);
    // Still recording until the stop is made under the recorder lock.
    EXPECT_EQ(rig.rec().state(), SessionState::Recording);
    auto stopped = rig.rec().stop_on_low_disk();
    ASSERT_TRUE(stopped) << stopped.error().text();
    ASSERT_TRUE(*stopped);
    EXPECT_EQ((*stopped)->free_bytes, kLowDiskBytes - 1);
    EXPECT_EQ((*stopped)->limit_bytes, kLowDiskBytes);

    EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
    EXPECT_EQ(rig.row(*id)->state, "Stopped");
    EXPECT_EQ(rig.row(*id)->duration_ms, 4321);
    const auto metadata = read_json(rig.session_dir(*id) / kMetadataFile);
    EXPECT_EQ(metadata["duration_ms"], 4321);
    EXPECT_EQ(metadata["has_audio"], true);
    EXPECT_EQ(metadata["dropped_events"], 0);
    EXPECT_EQ(read_lines(rig.session_dir(*id) / kEventsFile).size(), 1u);
    EXPECT_EQ(rig.video->running, false);
    EXPECT_EQ(rig.audio->running, false);
    EXPECT_EQ(rig.input->running, false);

    const std::string logged = lines.text();
    EXPECT_EQ(lines.count("WARN"), 1) << logged;
    EXPECT_NE(logged.find("sessions volume is low on space; stopping the recording session=" + *id +
                          " free_bytes=536870911 limit_bytes=536870912"),
              std::string::npos)
        << logged;

    // Done once: a second look finds nothing to stop.
    auto again = rig.rec().stop_on_low_disk();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    ASSERT_TRUE(rig.rec().submit());
    EXPECT_EQ(rig.row(*id)->state, "Submitted");
}

TEST(Recorder, RowFailureDuringSubmitOrDiscardReturnsToStopped) {
    struct Case {
        Call call;
        const char* row_state;
    } cases[] = {{Call::Submit, "Submitted"}, {Call::Discard, "Discarded"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row_state);
        Rig rig;
        drive_to(rig, SessionState::Stopped);
        const auto id = rig.rec().active_session_id();
        ASSERT_TRUE(id);
        rig.rows_blocker->refuse(c.row_state);
        auto refused = invoke(rig.rec(), c.call);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), SessionError::Kind::Store);
        EXPECT_EQ(rig.rec().state(), SessionState::Stopped);
        EXPECT_EQ(rig.rec().active_session_id(), id);
        EXPECT_EQ(rig.row(*id)->state, "Stopped");

        rig.rows_blocker->allow_all();
        ASSERT_TRUE(invoke(rig.rec(), c.call));
        EXPECT_EQ(rig.rec().state(), SessionState::Idle);
        EXPECT_EQ(rig.row(*id)->state, c.row_state);
        EXPECT_TRUE(std::filesystem::exists(rig.session_dir(*id)));
    }
}

TEST(Recorder, LengthsBeyondTheRowsRangeSaturate) {
    Rig rig;
    rig.video->info.duration_ms = std::numeric_limits<std::uint64_t>::max();
    drive_to(rig, SessionState::Stopped);
    const auto id = rig.rec().active_session_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(rig.row(*id)->duration_ms, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(read_json(rig.session_dir(*id) / kMetadataFile)["duration_ms"],
              std::numeric_limits<std::uint64_t>::max());
}

TEST(Recorder, TargetAppReachesRowAndMetadata) {
    Rig rig;
    StartOptions options = Rig::options();
    options.target_app = "gedit";
    auto id = rig.rec().start(options);
    ASSERT_TRUE(id);
    EXPECT_EQ(read_file(rig.session_dir(*id) / kMetadataFile), metadata_text(first_metadata(*id, options)));
    EXPECT_EQ(rig.row(*id)->target_app, "gedit");
}

TEST(Recorder, DestroyedWhileRecordingLeavesTheSessionUnfinished) {
    Rig rig;
    auto id = rig.rec().start(Rig::options());
    ASSERT_TRUE(id);
    rig.wait_for_snapshots(1);
    const auto first = read_file(rig.session_dir(*id) / kMetadataFile);
    rig.log->take();
    rig.recorder.reset();
    // The microphone is stopped and the poller joined (its source destroyed with the recorder);
    // video and input are left to their own destructors.
    EXPECT_EQ(rig.log->take(), (Calls{"audio.stop", "video.destroyed"}));
    EXPECT_TRUE(rig.a11y->destroyed);
    EXPECT_EQ(read_file(rig.session_dir(*id) / kMetadataFile), first);
    EXPECT_EQ(rig.row(*id)->state, "Recording");
}

TEST(SessionError, Texts) {
    struct Case {
        SessionError error;
        const char* text;
    } cases[] = {
        {SessionError::invalid_transition("no active session"), "invalid state transition: no active session"},
        {SessionError::capture(capture::CaptureError::other("audio writer thread panicked")),
         "audio writer thread panicked"},
        {SessionError::store(store::StoreError::corrupt("unknown os Windows")), "corrupt data: unknown os Windows"},
        {SessionError::io("No space left on device"), "io error: No space left on device"},
        {SessionError::serialization("Input/output error"), "serialization error: Input/output error"},
        {SessionError::insufficient_disk(0, kRequiredFreeBytes),
         "insufficient disk space: 0 bytes free on the sessions volume, need at least 2147483648 (free up space "
         "and try again)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace vx::session

namespace vx::session {
namespace {

TEST(FreeDiskBytes, KnownForARealFolderUnknownForAMissingOne) {
    testing::ScratchDir dir;
    const auto free_bytes = free_disk_bytes(dir.path());
    ASSERT_TRUE(free_bytes);
    EXPECT_GT(*free_bytes, 0u);
    EXPECT_EQ(free_disk_bytes(dir.path() / "missing" / "deeper"), std::nullopt);
}

}  // namespace
}  // namespace vx::session
