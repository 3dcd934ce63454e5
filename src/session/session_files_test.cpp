#include "session/session_files.h"

#include "session/session_id.h"
#include "session/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vx::session {
namespace {

using testing::read_file;
using testing::read_lines;
using testing::ScratchDir;
using testing::testdata;
using namespace vx::capture;

constexpr const char* kId = "3f2b8c1e-9a4d-4c7e-8b21-5d6f7a8b9c0d";

StartOptions book_a_flight() {
    StartOptions options;
    options.name = "Book a flight";
    options.video = VideoSettings{1920, 1080, 30, ResolutionMode::P1080};
    options.screen = ScreenInfo{1920, 1080, 1};
    options.audio = true;
    options.a11y = true;
    options.html = true;
    options.os = store::Os::Linux;
    return options;
}

TEST(SessionFiles, FirstMetadataIsByteExact) {
    EXPECT_EQ(metadata_text(first_metadata(kId, book_a_flight())), read_file(testdata("metadata_first.json")));
}

TEST(SessionFiles, FinalMetadataTakesMeasuredValuesAndFiles) {
    ScratchDir dir;
    StartOptions options = book_a_flight();
    options.name = "Tab\there \"quoted\" caf\xc3\xa9/\x01";
    options.target_app = "gedit";
    options.screen = ScreenInfo{2560, 1440, 1};
    options.video = VideoSettings{2560, 1440, 30, ResolutionMode::P1440};
    { std::ofstream(dir.path() / kA11yFile) << "{}\n"; }
    { std::ofstream(dir.path() / kHtmlFile); }  // asked for, but empty

    const auto metadata = final_metadata(kId, options, dir.path(), VideoInfo{61234, 412, 1280, 720},
                                         AudioInfo{61000, 150, 48000, 1}, 3);
    ASSERT_TRUE(write_metadata(dir.path(), metadata));
    EXPECT_EQ(read_file(dir.path() / kMetadataFile), read_file(testdata("metadata_final.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "metadata.json.tmp"));
}

TEST(SessionFiles, FinalMetadataRules) {
    ScratchDir dir;
    const StartOptions options = book_a_flight();
    struct Case {
        const char* label;
        VideoInfo video;
        std::optional<AudioInfo> audio;
        bool a11y_file;
        std::uint32_t width, height;
        bool has_audio, has_a11y;
        // Bytes of "audio.flac" in the folder; none when 0.
        std::size_t audio_file_bytes = 0;
    } cases[] = {
        {"encoder gave no width", {5000, 0, 0, 720}, AudioInfo{1, 0, 48000, 1}, true, 1920, 1080, true, true},
        {"encoder gave no height", {5000, 0, 1280, 0}, std::nullopt, false, 1920, 1080, false, false},
        {"audio of zero length", {5000, 0, 1280, 720}, AudioInfo{0, 0, 48000, 1}, false, 1280, 720, false, false},
        // The microphone's stop failed (its writer gave up on a full disk), but the file holds frames.
        {"failed microphone stop, frames on disk",
         {5000, 0, 1280, 720},
         std::nullopt,
         false,
         1280,
         720,
         true,
         false,
         4096},
        {"failed microphone stop, only the head",
         {5000, 0, 1280, 720},
         std::nullopt,
         false,
         1280,
         720,
         false,
         false,
         42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(dir.path() / kA11yFile);
        if (c.a11y_file) std::ofstream(dir.path() / kA11yFile) << "{}\n";
        std::filesystem::remove(dir.path() / kAudioFile);
        if (c.audio_file_bytes > 0) std::ofstream(dir.path() / kAudioFile) << std::string(c.audio_file_bytes, 'f');
        const auto m = final_metadata(kId, options, dir.path(), c.video, c.audio, 0);
        EXPECT_EQ(m.video.width, c.width);
        EXPECT_EQ(m.video.height, c.height);
        EXPECT_EQ(m.video.fps, 30u);
        EXPECT_EQ(m.has_audio, c.has_audio);
        EXPECT_EQ(m.has_a11y, c.has_a11y);
        EXPECT_FALSE(m.has_html);  // asked for, no file
    }
    // A file that exists but was not asked for does not count.
    StartOptions no_a11y = options;
    no_a11y.a11y = false;
    std::ofstream(dir.path() / kA11yFile) << "{}\n";
    EXPECT_FALSE(final_metadata(kId, no_a11y, dir.path(), {}, std::nullopt, 0).has_a11y);
}

TEST(SessionFiles, MetadataReplacesTheWholeFile) {
    ScratchDir dir;
    std::ofstream(dir.path() / kMetadataFile) << std::string(5000, 'x');
    ASSERT_TRUE(write_metadata(dir.path(), first_metadata(kId, book_a_flight())));
    EXPECT_EQ(read_file(dir.path() / kMetadataFile), read_file(testdata("metadata_first.json")));
}

TEST(SessionFiles, MetadataThatCannotBePlacedIsAnIoError) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / kMetadataFile);
    auto written = write_metadata(dir.path(), first_metadata(kId, book_a_flight()));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), SessionError::Kind::Io);
    EXPECT_EQ(written.error().text().rfind("io error: ", 0), 0u) << written.error().text();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "metadata.json.tmp"));

    auto missing = write_metadata(dir.path() / "gone", first_metadata(kId, book_a_flight()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), SessionError::Kind::Io);
}

std::vector<InputEvent> fixture_events() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<InputEvent> events;
    InputEvent e;

    e = {};
    e.t_ms = 1234;
    e.context = ForegroundInfo{"gedit", std::nullopt};
    e.modifiers.shift = true;
    e.kind = KeyDown{"65", "A"};
    events.push_back(e);

    e = {};
    e.t_ms = 1235;
    e.kind = KeyDown{"16", std::nullopt};
    events.push_back(e);

    e = {};
    e.t_ms = 1236;
    e.modifiers = Modifiers{true, true, true, true, true};
    e.kind = KeyUp{"65"};
    events.push_back(e);

    e = {};
    e.t_ms = 1300;
    e.context = ForegroundInfo{"gedit", "Untitled"};
    e.target = A11yElement{"button", "OK", std::nullopt, A11yBounds{10, 20, 80, 24}};
    e.kind = MouseDown{512, 300, 512.0 / 1920, 300.0 / 1080, MouseButton::Left};
    events.push_back(e);

    e = {};
    e.t_ms = 1301;
    e.target = A11yElement{"edit", std::nullopt, "a\tb\n", std::nullopt};
    e.kind = MouseUp{960, 540, 0.5, 0.5, MouseButton::Right};
    events.push_back(e);

    e = {};
    e.t_ms = 1400;
    e.kind = Scroll{0, 1079, 0, 1079.0 / 1080, 0, -1};
    events.push_back(e);

    e = {};
    e.t_ms = 1500;
    e.kind = MouseMove{nan, 1e20, 1.5e-7, 0.0001};
    events.push_back(e);

    e = {};
    e.t_ms = 1600;
    e.target = A11yElement{"menu item", "\x1b\x7f/\xc3\xa9", std::nullopt, std::nullopt};
    e.kind = MouseDown{-3.5, 7.25, 0, 0, MouseButton::Middle};
    events.push_back(e);
    return events;
}

TEST(SessionFiles, EventLinesAreByteExact) {
    const auto expected = read_lines(testdata("events.jsonl"));
    const auto events = fixture_events();
    ASSERT_EQ(expected.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(event_line(events[i]), expected[i] + "\n");
    }
}

TEST(SessionFiles, InvalidUtf8IsReplacedNotThrown) {
    InputEvent e;
    e.kind = KeyDown{"65", std::string("\xff")};
    EXPECT_EQ(event_line(e), "{\"t_ms\":0,\"type\":\"key_down\",\"key\":\"65\",\"text\":\"\xef\xbf\xbd\"}\n");
}

TEST(SessionFiles, SnapshotLinesSortMembersAtEveryLevel) {
    // Built in the order the accessibility walk fills it.
    json element = json::object();
    element["role"] = "button";
    element["name"] = "OK";
    element["bounds"] = json{{"x", 10.0}, {"y", 20.0}, {"w", 80.0}, {"h", 24.0}};
    json snapshot = json::object();
    snapshot["window_title"] = "Untitled";
    snapshot["t_ms"] = 1000u;
    snapshot["nodes"] = json::array({json{{"role", "button"}, {"path", "window/button"}, {"name", "OK"}}});
    snapshot["elements"] = json::array({element});
    EXPECT_EQ(snapshot_line(snapshot),
              "{\"elements\":[{\"bounds\":{\"h\":24.0,\"w\":80.0,\"x\":10.0,\"y\":20.0},\"name\":\"OK\",\"role\":"
              "\"button\"}],\"nodes\":[{\"name\":\"OK\",\"path\":\"window/button\",\"role\":\"button\"}],\"t_ms\":"
              "1000,\"window_title\":\"Untitled\"}\n");
}

TEST(SessionId, IsRandomVersion4Text) {
    const auto a = new_session_id();
    const auto b = new_session_id();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(is_session_id(*a)) << *a;
    EXPECT_NE(*a, *b);
    for (const char* bad : {"3F2B8C1E-9A4D-4C7E-8B21-5D6F7A8B9C0D", "3f2b8c1e-9a4d-1c7e-8b21-5d6f7a8b9c0d",
                            "3f2b8c1e-9a4d-4c7e-cb21-5d6f7a8b9c0d", "../../etc/passwd", ""}) {
        EXPECT_FALSE(is_session_id(bad)) << bad;
    }
    EXPECT_TRUE(is_session_id(kId));
}

}  // namespace
}  // namespace vx::session
