// Recordings left behind by a crash, a kill or a power cut: at the next start each is finished
// from what its folder holds and submitted whole, with one WARN line naming it; what cannot be
// read is left as it is.
#include "app/app_test_support.h"
#include "app/recovery.h"
#include "app/submit.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "session/session_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vx::app {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::HarnessOptions;
using testing::query_text;
using testing::read_file;

const char* const kA = "aaaaaaaa-0000-4000-8000-000000000001";  // recording, real video
const char* const kB = "bbbbbbbb-0000-4000-8000-000000000002";  // recording, unreadable video
const char* const kC = "cccccccc-0000-4000-8000-000000000003";  // stopped, final metadata
const char* const kD = "dddddddd-0000-4000-8000-000000000004";  // stopped, metadata not rewritten
const char* const kE = "eeeeeeee-0000-4000-8000-000000000005";  // recording, folder gone
const char* const kF = "ffffffff-0000-4000-8000-000000000006";  // submitted long ago

class RecoveryFixture {
public:
    RecoveryFixture() : data(scratch.path() / "data" / "com.zelvane.vistrel"), sessions(data / "sessions") {
        fs::create_directories(sessions);
        store.emplace(store::Store::open(data / "vistrel.db").value());
    }

    // A session as the recorder leaves it at start ("metadata.json" of the first version) and its
    // row in `state`.
    fs::path session(const char* id, const char* state, std::int64_t row_duration_ms,
                     std::uint64_t metadata_duration_ms = 0) {
        const fs::path folder = sessions / id;
        fs::create_directories(folder);
        session::StartOptions options;
        options.name = std::string("task ") + id;
        options.os = store::Os::Windows;
        options.screen = {1920, 1080, 1};
        options.video = {1920, 1080, 30, capture::ResolutionMode::P1080};
        options.audio = options.a11y = options.html = true;
        session::SessionMetadata metadata = session::first_metadata(id, options);
        metadata.duration_ms = metadata_duration_ms;
        EXPECT_TRUE(session::write_metadata(folder, metadata));
        write(folder / "events.jsonl", "{\"t_ms\":10,\"type\":\"key_up\",\"key\":\"65\"}\n");
        write(folder / "html.jsonl", "");
        EXPECT_TRUE(store->upsert_session(
            {id, options.name, std::nullopt, store::Os::Windows, 1000, state, row_duration_ms, false}));
        return folder;
    }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    testing::Scratch scratch;
    fs::path data;
    fs::path sessions;
    std::optional<store::Store> store;
};

std::string row(AppHarness& h, const char* id) {
    return query_text(h.db(), std::string("SELECT state || ',' || duration_ms || ',' || uploaded FROM sessions WHERE "
                                          "id = '") +
                                  id + "'");
}

std::string jobs(AppHarness& h, const char* id) {
    return query_text(h.db(), std::string("SELECT ifnull(group_concat(file_name), '') FROM (SELECT file_name FROM "
                                          "upload_jobs WHERE session_id = '") +
                                  id + "' ORDER BY id)");
}

TEST(Recovery, InterruptedRecordingsAreFinishedFromTheirFilesAndSubmittedWhole) {
    RecoveryFixture f;
    const fs::path a = f.session(kA, "Recording", 0);
    const bool have_video =
        std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=3:size=64x48:rate=10 -movflags "
                     "frag_keyframe+empty_moov \"" +
                     (a / "video.mp4").string() + "\"")
                        .c_str()) == 0 &&
        fs::exists(a / "video.mp4");
    RecoveryFixture::write(a / "a11y.jsonl", "{\"t_ms\":900}\n");
    RecoveryFixture::write(a / "audio.flac", std::string(42, 'f'));  // the head alone: no sound
    const fs::path b = f.session(kB, "Recording", 0);
    RecoveryFixture::write(b / "video.mp4", "not a video");
    RecoveryFixture::write(b / "video_sync.jsonl", "{\"video_ms\":3900,\"t_ms\":4000}\n{\"video_ms\":41");
    RecoveryFixture::write(b / "events.jsonl", "{\"t_ms\":4321,\"type\":\"key_up\",\"key\":\"65\"}\n{\"t_ms\":44");
    const fs::path c = f.session(kC, "Stopped", 7000, 7000);
    const std::string c_metadata = read_file(c / "metadata.json");
    const fs::path d = f.session(kD, "Stopped", 6500, 0);
    f.session(kE, "Recording", 0);
    fs::remove_all(f.sessions / kE);
    f.session(kF, "Submitted", 100);
    const std::string f_metadata = read_file(f.sessions / kF / "metadata.json");
    f.store.reset();

    const vx::testing::LogCapture lines("info");
    HarnessOptions options;
    options.data_dir = f.data;
    AppHarness h(options);
    ASSERT_TRUE(vx::testing::eventually([&] {
        return row(h, kA).rfind("Submitted", 0) == 0 && row(h, kB).rfind("Submitted", 0) == 0 &&
               row(h, kC).rfind("Submitted", 0) == 0 && row(h, kD).rfind("Submitted", 0) == 0 &&
               lines.contains("folder cannot be read");
    })) << lines.text();

    auto metadata = [](const fs::path& folder) {
        return vx::parse_ordered_json(read_file(folder / "metadata.json")).value();
    };
    // The video's own length; the flags say what the files hold.
    if (have_video) {
        EXPECT_EQ(row(h, kA), "Submitted,3000,0");
        EXPECT_EQ(metadata(a)["duration_ms"], 3000);
    }
    EXPECT_EQ(metadata(a)["has_a11y"], true);
    EXPECT_EQ(metadata(a)["has_html"], false);
    EXPECT_EQ(metadata(a)["has_audio"], false);
    EXPECT_EQ(metadata(a)["session_id"], kA);
    EXPECT_EQ(jobs(h, kA), have_video ? "video.mp4,events.jsonl,metadata.json,a11y.jsonl,audio.flac"
                                      : "events.jsonl,metadata.json,a11y.jsonl,audio.flac");
    // No readable video: as far as its time stamps go.
    EXPECT_EQ(row(h, kB), "Submitted,4321,0");
    EXPECT_EQ(metadata(b)["duration_ms"], 4321);
    EXPECT_EQ(jobs(h, kB), "video.mp4,events.jsonl,metadata.json,video_sync.jsonl");
    // A stop that finished its metadata: nothing of it changes.
    EXPECT_EQ(read_file(c / "metadata.json"), c_metadata);
    EXPECT_EQ(row(h, kC), "Submitted,7000,0");
    // A stop killed between its row and its metadata: the row's measure goes into the file.
    EXPECT_EQ(metadata(d)["duration_ms"], 6500);
    EXPECT_EQ(row(h, kD), "Submitted,6500,0");
    // Nobody signed in, no token: the keys are the developer's.
    EXPECT_EQ(query_text(h.db(), std::string("SELECT DISTINCT substr(key, 1, 18) FROM upload_jobs")),
              "sessions/dev-user/");
    // A folder that is gone, and a session submitted long ago, are left as they were.
    EXPECT_EQ(row(h, kE), "Recording,0,0");
    EXPECT_EQ(jobs(h, kE), "");
    EXPECT_EQ(row(h, kF), "Submitted,100,0");
    EXPECT_EQ(jobs(h, kF), "");
    EXPECT_EQ(read_file(f.sessions / kF / "metadata.json"), f_metadata);
    for (const char* id : {kA, kB, kC, kD, kE}) {
        const std::string warn = " WARN vistrel_app_lib: ";
        int named = 0;
        std::istringstream text(lines.text());
        for (std::string line; std::getline(text, line);)
            if (line.find(warn) != std::string::npos && line.find(id) != std::string::npos) ++named;
        EXPECT_EQ(named, 1) << id << "\n" << lines.text();
    }
}

// With a token but no known user the session cannot be keyed: it is finished, left Stopped with its
// length, and a later start (or submit) takes it from there.
TEST(Recovery, WithoutAUserTheSessionIsFinishedButStaysStopped) {
    RecoveryFixture f;
    const fs::path b = f.session(kB, "Recording", 0);
    RecoveryFixture::write(b / "events.jsonl", "{\"t_ms\":2500,\"type\":\"key_up\",\"key\":\"65\"}\n");
    f.store.reset();

    const vx::testing::LogCapture lines("info");
    {
        HarnessOptions options;
        options.data_dir = f.data;
        options.env = {{"VX_BACKEND_TOKEN", "a token"}};
        AppHarness h(options);
        ASSERT_TRUE(vx::testing::eventually([&] { return lines.contains("not submitted"); })) << lines.text();
        EXPECT_EQ(row(h, kB), "Stopped,2500,0");
        EXPECT_EQ(jobs(h, kB), "");
        EXPECT_NE(lines.text().find(kUnresolvedUser), std::string::npos);
    }
    HarnessOptions options;
    options.data_dir = f.data;
    options.stored_profile = store::UserProfile{"user-kim", "kim@example.org", std::nullopt};
    AppHarness h(options);
    ASSERT_TRUE(vx::testing::eventually([&] { return row(h, kB) == "Submitted,2500,0"; })) << lines.text();
    EXPECT_EQ(query_text(h.db(), "SELECT DISTINCT substr(key, 1, 18) FROM upload_jobs"), "sessions/user-kim/");
}

}  // namespace
}  // namespace vx::app
