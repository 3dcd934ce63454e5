// A whole recording with the real screen video and microphone sources (ffmpeg on the test X
// server, the test session's PulseAudio source), a real store file and a real sessions folder.

#include "capture/a11y_capture.h"
#include "capture/audio_capture.h"
#include "capture/input_capture.h"
#include "capture/platform/linux/desktop_test_support.h"
#include "capture/platform/linux/small_volume.h"
#include "capture/video_capture.h"
#include "common/child_process.h"
#include "common/env.h"
#include "session/recorder.h"
#include "session/recorder_test_rig.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vx::session {
namespace {

using testing::read_file;
using testing::read_json;
using testing::read_lines;

struct ProbedVideo {
    bool readable = false;
    std::uint32_t width = 0, height = 0;
    double duration_s = 0;
};

ProbedVideo ffprobe(const std::filesystem::path& video) {
    ChildOptions options;
    options.program = "ffprobe";
    options.args = {"-v",  "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:format=duration",
                    "-of", "json",  video.string()};
    ProbedVideo probed;
    auto output = run_collecting(options);
    if (!output || output->exit_code != 0) return probed;
    auto report = parse_json(output->out);
    if (!report || !(*report)["streams"].is_array() || (*report)["streams"].empty()) return probed;
    probed.readable = true;
    probed.width = (*report)["streams"][0].value("width", 0u);
    probed.height = (*report)["streams"][0].value("height", 0u);
    probed.duration_s = std::stod((*report)["format"].value("duration", std::string("0")));
    return probed;
}

// The microphone's file decodes, and the one session row says Stopped with the metadata's duration.
void expect_decodable_audio_and_stopped_row(const std::filesystem::path& root, const std::filesystem::path& session_dir,
                                            const json& metadata) {
    ChildOptions flac_test;
    flac_test.program = "flac";
    flac_test.args = {"--test", "--silent", (session_dir / kAudioFile).string()};
    auto decoded = run_collecting(flac_test);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->exit_code, 0) << decoded->err;

    auto reader = store::Store::open(root / "vistrel.db");
    ASSERT_TRUE(reader);
    auto rows = reader->list_sessions();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].state, "Stopped");
    EXPECT_EQ((*rows)[0].duration_ms, metadata["duration_ms"].get<std::int64_t>());
}

TEST(RecorderDesktop, RecordsTheScreenIntoASessionFolder) {
    if (!env_var("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/lib/desktop-session)";
    testing::ScratchDir dir;
    auto store = store::Store::open(dir.path() / "vistrel.db");
    ASSERT_TRUE(store);
    auto log = std::make_shared<testing::CallLog>();
    auto input = std::make_shared<testing::InputProbe>();
    auto a11y = std::make_shared<testing::SnapshotProbe>();
    Recorder recorder(dir.path() / "sessions", std::move(*store),
                      std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080),
                      std::make_unique<testing::FakeInput>(log, input));
    recorder.with_a11y(std::make_unique<testing::FakeSnapshots>(a11y))
        .with_html(std::make_unique<capture::NullSnapshotSource>())
        .with_audio(std::make_unique<capture::AudioCapture>());

    const StartOptions options = testing::Rig::options();
    auto id = recorder.start(options);
    ASSERT_TRUE(id) << id.error().text();
    const auto session_dir = dir.path() / "sessions" / *id;
    for (std::uint64_t i = 0; i < 30; ++i) {
        capture::InputEvent event;
        event.t_ms = i * 100;
        event.kind = capture::KeyDown{"65", "a"};
        ASSERT_TRUE(input->emit(event));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(recorder.stop());

    const auto video = ffprobe(session_dir / kVideoFile);
    ASSERT_TRUE(video.readable);
    EXPECT_EQ(video.width, 1920u);
    EXPECT_EQ(video.height, 1080u);
    EXPECT_FALSE(read_lines(session_dir / "video_sync.jsonl").empty());
    EXPECT_EQ(read_lines(session_dir / kEventsFile).size(), 30u);
    EXPECT_FALSE(read_lines(session_dir / kA11yFile).empty());
    EXPECT_EQ(read_file(session_dir / kHtmlFile), "");

    const auto metadata = read_json(session_dir / kMetadataFile);
    EXPECT_NEAR(metadata["duration_ms"].get<double>(), video.duration_s * 1000, 1.0);
    EXPECT_EQ(metadata["video"]["width"], video.width);
    EXPECT_EQ(metadata["video"]["height"], video.height);
    EXPECT_EQ(metadata["has_a11y"], true);
    EXPECT_EQ(metadata["has_html"], false);
    EXPECT_EQ(metadata["has_audio"], true);

    expect_decodable_audio_and_stopped_row(dir.path(), session_dir, metadata);
}

// Every source real: the screen, XRecord input driven by xdotool for about three seconds, AT-SPI
// snapshots and point probes of a GTK window in front, and the microphone.
TEST(RecorderDesktop, RecordsRealInputAndAccessibilityIntoTheSessionFiles) {
    if (!env_var("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/lib/desktop-session)";
    capture::testing::DesktopLock desktop;
    capture::testing::GtkTestWindow window;
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(window.rects.count("button"));

    testing::ScratchDir dir;
    auto store = store::Store::open(dir.path() / "vistrel.db");
    ASSERT_TRUE(store);
    auto input = std::make_unique<capture::InputCapture>(1920, 1080);
    input->with_point_probe(std::make_shared<capture::UiaPointProbe>());
    Recorder recorder(dir.path() / "sessions", std::move(*store),
                      std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080), std::move(input));
    recorder.with_a11y(std::make_unique<capture::A11yCapture>())
        .with_html(std::make_unique<capture::NullSnapshotSource>())
        .with_audio(std::make_unique<capture::AudioCapture>());

    auto id = recorder.start(testing::Rig::options());
    ASSERT_TRUE(id) << id.error().text();
    const auto session_dir = dir.path() / "sessions" / *id;
    const auto began = std::chrono::steady_clock::now();
    const auto button = window.rects.at("button");
    using capture::testing::run_program;
    EXPECT_EQ(run_program("xdotool", {"type", "--delay", "150", "vistrel"}), 0);
    EXPECT_EQ(run_program("xdotool", {"mousemove", "--sync", std::to_string(button.cx()), std::to_string(button.cy())}),
              0);
    EXPECT_EQ(run_program("xdotool", {"click", "1"}), 0);
    EXPECT_EQ(run_program("xdotool", {"click", "5"}), 0);
    std::this_thread::sleep_until(began + std::chrono::seconds(3));
    ASSERT_TRUE(recorder.stop());

    // The events: the typed text in order, the press on the button with the element under the
    // pointer, the wheel, all with the GTK window's program as foreground application.
    std::string typed;
    bool pressed_button = false, scrolled = false, app_seen = false;
    for (const auto& line : read_lines(session_dir / kEventsFile)) {
        auto event = parse_json(line);
        ASSERT_TRUE(event) << line;
        const std::string type = event->value("type", "");
        if (event->contains("context") && (*event)["context"].value("app", "") == "vx_capture_gtk_window")
            app_seen = true;
        if (type == "key_down" && event->contains("text")) typed += (*event)["text"].get<std::string>();
        if (type == "mouse_down" && event->value("button", "") == "left" && event->contains("target")) {
            pressed_button = (*event)["target"].value("role", "") == "button";
        }
        if (type == "scroll" && (*event)["dy"].get<double>() < 0) scrolled = true;
    }
    EXPECT_EQ(typed, "vistrel");
    EXPECT_TRUE(pressed_button);
    EXPECT_TRUE(scrolled);
    EXPECT_TRUE(app_seen);

    const auto snapshots = read_lines(session_dir / kA11yFile);
    ASSERT_FALSE(snapshots.empty());
    for (const auto& line : snapshots) EXPECT_TRUE(parse_json(line).has_value()) << line;
    EXPECT_EQ(read_file(session_dir / kHtmlFile), "");
    EXPECT_FALSE(read_lines(session_dir / "video_sync.jsonl").empty());

    const auto video = ffprobe(session_dir / kVideoFile);
    ASSERT_TRUE(video.readable);
    const auto metadata = read_json(session_dir / kMetadataFile);
    EXPECT_NEAR(metadata["duration_ms"].get<double>(), video.duration_s * 1000, 1.0);
    EXPECT_EQ(metadata["has_a11y"], true);
    EXPECT_EQ(metadata["has_audio"], true);

    expect_decodable_audio_and_stopped_row(dir.path(), session_dir, metadata);
}

}  // namespace
}  // namespace vx::session

namespace vx::session {
namespace {

using testing::read_file;
using testing::read_json;
using testing::read_lines;

int exit_code_of(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
    ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    auto ran = run_collecting(options);
    if (!ran) return -1;
    if (out) *out = ran->out;
    return ran->exit_code;
}

// Every line but possibly a last unterminated one parses; the file never ends in half a line
// unless the process died.
void expect_whole_json_lines(const std::filesystem::path& file) {
    const std::string text = read_file(file);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << file;
    for (const auto& line : read_lines(file)) EXPECT_TRUE(parse_json(line).has_value()) << file << ": " << line;
}

// A recording on the real sources whose sessions volume is a small file system of the test's own,
// the low-disk limit scaled down to it. The stop the watchdog asks for runs on a thread of its
// own, as the program's blocking pool would run it.
class FillingVolume : public ::testing::Test {
protected:
    void SetUp() override {
        if (!env_var("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/lib/desktop-session)";
        if (!m_volume.mounted()) GTEST_SKIP() << "no size-limited volume: " << m_volume.reason();
        auto store = store::Store::open(m_dir.path() / "vistrel.db");
        ASSERT_TRUE(store);
        m_input = std::make_shared<testing::InputProbe>();
        m_recorder.emplace(root(), std::move(*store),
                           std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080),
                           std::make_unique<testing::FakeInput>(std::make_shared<testing::CallLog>(), m_input));
        m_recorder->with_a11y(std::make_unique<testing::FakeSnapshots>(std::make_shared<testing::SnapshotProbe>()))
            .with_html(std::make_unique<capture::NullSnapshotSource>())
            .with_audio(std::make_unique<capture::AudioCapture>())
            .with_disk_limits(DiskLimits{kStartBytes, kLowBytes})
            .with_low_disk_notice([this] {
                std::lock_guard lock(m_mutex);
                m_stoppers.emplace_back([this] {
                    std::lock_guard recorder(m_recorder_lock);
                    auto stopped = m_recorder->stop_on_low_disk();
                    std::lock_guard lock(m_mutex);
                    m_low_disk_stop = stopped ? std::optional<std::string>("") : stopped.error().text();
                    m_changed.notify_all();
                });
            });
    }
    void TearDown() override { join_stoppers(); }

    void join_stoppers() {
        std::vector<std::thread> stoppers;
        {
            std::lock_guard lock(m_mutex);
            stoppers.swap(m_stoppers);
        }
        for (auto& stopper : stoppers) stopper.join();
    }

    // Waits until the stop the watchdog asked for has ended, or the deadline.
    std::optional<std::string> wait_for_low_disk_stop(std::chrono::seconds deadline) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, deadline, [&] { return m_low_disk_stop.has_value(); });
        return m_low_disk_stop;
    }

    std::filesystem::path root() const { return m_volume.path() / "sessions"; }

    // Sends a key event every 50 ms until `done` or the deadline.
    bool type_until(const std::function<bool()>& done, std::chrono::seconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (std::uint64_t t = 0; std::chrono::steady_clock::now() < until; t += 50) {
            if (done()) return true;
            capture::InputEvent event;
            event.t_ms = t;
            event.kind = capture::KeyDown{"65", "a"};
            m_input->emit(event);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    std::optional<std::string> low_disk_stop() {
        std::lock_guard lock(m_mutex);
        return m_low_disk_stop;
    }

    std::string row_state(const std::string& id) {
        std::string out;
        exit_code_of("sqlite3",
                     {(m_dir.path() / "vistrel.db").string(), "SELECT state FROM sessions WHERE id = '" + id + "'"},
                     &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // A short recording on the volume with room: the files decode, the row reads Stopped.
    void expect_a_good_recording() {
        auto id = m_recorder->start(testing::Rig::options());
        ASSERT_TRUE(id) << id.error().text();
        type_until([] { return false; }, std::chrono::seconds(2));
        ASSERT_TRUE(m_recorder->stop());
        const auto dir = root() / *id;
        EXPECT_EQ(exit_code_of("flac", {"--test", "--silent", (dir / kAudioFile).string()}), 0);
        EXPECT_EQ(exit_code_of("ffprobe", {"-v", "error", (dir / kVideoFile).string()}), 0);
        expect_whole_json_lines(dir / kEventsFile);
        EXPECT_EQ(row_state(*id), "Stopped");
        EXPECT_EQ(read_json(dir / kMetadataFile)["has_audio"], true);
    }

    static constexpr std::uint64_t kVolumeBytes = 96u << 20;
    static constexpr std::uint64_t kStartBytes = 32u << 20;
    static constexpr std::uint64_t kLowBytes = 24u << 20;

    testing::ScratchDir m_dir;
    capture::testing::SmallVolume m_volume{kVolumeBytes};
    std::shared_ptr<testing::InputProbe> m_input;
    std::optional<Recorder> m_recorder;
    // Stands in for the program's recorder lock between the test and the low-disk stop.
    std::mutex m_recorder_lock;
    std::vector<std::thread> m_stoppers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::string> m_low_disk_stop;
};

TEST_F(FillingVolume, TheRecordingStopsCleanlyWhenFreeSpaceCrossesTheLowDiskLimit) {
    auto id = m_recorder->start(testing::Rig::options());
    ASSERT_TRUE(id) << id.error().text();
    const auto dir = root() / *id;
    type_until([] { return false; }, std::chrono::seconds(2));
    // Another program takes the volume below the limit while the recording runs.
    m_volume.fill("filler", kLowBytes - (1u << 20));
    ASSERT_TRUE(type_until([&] { return low_disk_stop().has_value(); }, std::chrono::seconds(60)));
    ASSERT_EQ(low_disk_stop(), std::optional<std::string>("")) << *low_disk_stop();
    join_stoppers();

    // Stopped as a user's Stop stops it: files final and whole, the row Stopped.
    EXPECT_EQ(m_recorder->state(), SessionState::Stopped);
    EXPECT_EQ(row_state(*id), "Stopped");
    const auto metadata = read_json(dir / kMetadataFile);
    EXPECT_EQ(metadata["has_audio"], true);
    EXPECT_EQ(metadata["dropped_events"], 0);
    EXPECT_GT(metadata["duration_ms"].get<std::uint64_t>(), 1000u);
    EXPECT_EQ(exit_code_of("flac", {"--test", "--silent", (dir / kAudioFile).string()}), 0);
    std::string probed;
    EXPECT_EQ(
        exit_code_of("ffprobe",
                     {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", (dir / kVideoFile).string()},
                     &probed),
        0);
    EXPECT_NEAR(std::stod(probed.empty() ? "0" : probed) * 1000, metadata["duration_ms"].get<double>(), 1.0);
    expect_whole_json_lines(dir / kEventsFile);
    EXPECT_GT(read_lines(dir / kEventsFile).size(), 10u);
    ASSERT_TRUE(m_recorder->submit());

    // The program goes on: with room again it records again.
    std::filesystem::remove(m_volume.path() / "filler");
    expect_a_good_recording();
}

TEST_F(FillingVolume, AVolumeFilledFasterThanTheWatchdogLooksLeavesWholeFramesAndLines) {
    auto id = m_recorder->start(testing::Rig::options());
    ASSERT_TRUE(id) << id.error().text();
    const auto dir = root() / *id;
    type_until([] { return false; }, std::chrono::seconds(2));
    m_volume.fill("filler");
    type_until([] { return false; }, std::chrono::seconds(2));

    // The stop (the watchdog's, or the user's) cannot finish the files: that is reported, never
    // success. A second stop ends it, unless the encoder left no whole fragment yet: such a video
    // is not given up while the disk is full.
    const std::optional<std::string> by_watchdog = wait_for_low_disk_stop(std::chrono::seconds(30));
    Result<void, SessionError> stopped;
    {
        std::lock_guard recorder(m_recorder_lock);
        if (m_recorder->state() == SessionState::Recording) stopped = m_recorder->stop();
        if (m_recorder->state() == SessionState::Recording) stopped = m_recorder->stop();
    }
    join_stoppers();
    const bool video_kept = m_recorder->state() == SessionState::Recording;
    if (video_kept) {
        EXPECT_NE(exit_code_of("ffprobe", {"-v", "error", (dir / kVideoFile).string()}), 0);
    }
    const bool reported = (by_watchdog && !by_watchdog->empty()) || !stopped;
    EXPECT_TRUE(reported);

    // What reached the disk is whole up to its last frame or line.
    EXPECT_EQ(exit_code_of("flac", {"--test", "--silent", (dir / kAudioFile).string()}), 0);
    expect_whole_json_lines(dir / kEventsFile);
    expect_whole_json_lines(dir / kA11yFile);
    EXPECT_EQ(row_state(*id), video_kept ? "Recording" : "Stopped");

    std::filesystem::remove(m_volume.path() / "filler");
    if (video_kept) {
        ASSERT_TRUE(m_recorder->stop());
    }
    ASSERT_TRUE(m_recorder->submit());
    expect_a_good_recording();
}

}  // namespace
}  // namespace vx::session
