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
const char* const kG = "99999999-0000-4000-8000-000000000007";  // "metadata.json" a link
const char* const kH = "88888888-0000-4000-8000-000000000008";  // its other files links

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

// A link in a session's folder may lead anywhere: recovery reads nothing through one, as the
// planning and the upload do. A linked "metadata.json" leaves the session as it is (it is neither
// rewritten in the link's place nor queued); a linked video is not probed, linked line files give
// no time stamps and no content flags.
TEST(Recovery, ReadsNothingBehindALink) {
    RecoveryFixture f;
    const fs::path elsewhere = f.scratch.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path g = f.session(kG, "Recording", 0);
    fs::rename(g / "metadata.json", elsewhere / "metadata.json");
    const std::string outside_metadata = read_file(elsewhere / "metadata.json");
    std::error_code linked;
    fs::create_symlink(elsewhere / "metadata.json", g / "metadata.json", linked);
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();

    const fs::path h_folder = f.session(kH, "Recording", 0);
    const bool have_video =
        std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=3:size=64x48:rate=10 -movflags "
                     "frag_keyframe+empty_moov \"" +
                     (elsewhere / "video.mp4").string() + "\"")
                        .c_str()) == 0;
    if (!have_video) RecoveryFixture::write(elsewhere / "video.mp4", "not a video");
    RecoveryFixture::write(elsewhere / "events.jsonl", "{\"t_ms\":9000,\"type\":\"key_up\",\"key\":\"65\"}\n");
    RecoveryFixture::write(elsewhere / "a11y.jsonl", "{\"t_ms\":9500}\n");
    fs::remove(h_folder / "events.jsonl");
    for (const char* file : {"video.mp4", "events.jsonl", "a11y.jsonl"})
        fs::create_symlink(elsewhere / file, h_folder / file);
    RecoveryFixture::write(h_folder / "video_sync.jsonl", "{\"video_ms\":1200,\"t_ms\":1234}\n");
    f.store.reset();

    const vx::testing::LogCapture lines("info");
    HarnessOptions options;
    options.data_dir = f.data;
    AppHarness h(options);
    ASSERT_TRUE(vx::testing::eventually([&] {
        return row(h, kH).rfind("Submitted", 0) == 0 && lines.contains("its metadata cannot be read");
    })) << lines.text();

    EXPECT_EQ(row(h, kG), "Recording,0,0");
    EXPECT_EQ(jobs(h, kG), "");
    EXPECT_TRUE(fs::is_symlink(g / "metadata.json")) << "not replaced by a file of its own";
    EXPECT_EQ(read_file(elsewhere / "metadata.json"), outside_metadata);

    // Only the session's own time stamps count, and a linked file holds nothing of the session.
    EXPECT_EQ(row(h, kH), "Submitted,1234,0");
    const auto metadata = vx::parse_ordered_json(read_file(h_folder / "metadata.json")).value();
    EXPECT_EQ(metadata["duration_ms"], 1234);
    EXPECT_EQ(metadata["has_a11y"], false);
    EXPECT_EQ(jobs(h, kH), "metadata.json,video_sync.jsonl");
    for (const char* file : {"video.mp4", "events.jsonl", "a11y.jsonl"})
        EXPECT_TRUE(fs::is_symlink(h_folder / file)) << file;
}

// A recovered session whose every file an earlier version already uploaded is marked uploaded by
// the recovery, and so reclaimed by it: no job of it is left for the worker to end.
TEST(Recovery, ASessionItMarksUploadedHasItsFilesReclaimed) {
    RecoveryFixture f;
    const fs::path c = f.session(kC, "Stopped", 7000, 7000);
    for (const char* file : {"events.jsonl", "metadata.json", "video.mp4"}) {
        if (std::string(file) != "metadata.json") RecoveryFixture::write(c / file, "x");
        auto id = f.store->enqueue_upload_job({kC, file, std::string("k/") + file, (c / file).string(), 1, 8 << 20}, 1);
        ASSERT_TRUE(id);
        ASSERT_EQ(f.store->claim_next_job(2).value()->id, *id);
        ASSERT_TRUE(f.store->mark_job_done(*id, 2).value());
    }
    f.store.reset();

    HarnessOptions options;
    options.data_dir = f.data;
    AppHarness h(options);
    ASSERT_TRUE(vx::testing::eventually([&] { return row(h, kC) == "Submitted,7000,1"; })) << row(h, kC);
    EXPECT_TRUE(vx::testing::eventually([&] { return !fs::exists(c / "video.mp4"); }));
    EXPECT_FALSE(fs::exists(c / "events.jsonl"));
    EXPECT_TRUE(fs::exists(c / "metadata.json"));
}

// A start cut short (two signals during Record) leaves a folder the store has no row for: the next
// start removes it, and only it. A folder without a row that held a recording that ran (its row
// lost with a database replaced by hand) is kept: one written over twenty minutes, one stopped.
TEST(Recovery, AFolderAStartLeftWithoutARowIsRemovedAtTheNextStart) {
    testing::Scratch scratch;
    const std::filesystem::path data = scratch.path() / "com.zelvane.vistrel";
    const std::filesystem::path sessions = data / "sessions";
    const std::string orphan = "3f2b8c4e-5d6a-4b7c-8d9e-0a1b2c3d4e5f";
    const std::string other = "not-a-session";
    std::string kept;
    {
        HarnessOptions first;
        first.data_dir = data;
        AppHarness h(first);
        kept = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
        EXPECT_EQ(h.ok("stop_recording"), nullptr);
    }
    const std::string ran = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
    for (const std::string& name : {orphan, other, ran}) {
        std::filesystem::create_directories(sessions / name);
        std::ofstream(sessions / name / "video.mp4") << "5144 bytes of a video";
        std::ofstream(sessions / name / "events.jsonl");
    }
    const auto made = std::filesystem::last_write_time(sessions / ran / "events.jsonl");
    std::filesystem::last_write_time(sessions / ran / "video.mp4", made + std::chrono::minutes(20));
    const std::string stopped = "0e9d8c7b-6a5f-4e3d-9c2b-1a0f9e8d7c6b";
    std::filesystem::create_directories(sessions / stopped);
    std::ofstream(sessions / stopped / "video.mp4") << "a video";
    std::ofstream(sessions / stopped / "metadata.json") << R"({"duration_ms": 6000})";
    HarnessOptions next;
    next.data_dir = data;
    AppHarness h(next);
    EXPECT_FALSE(std::filesystem::exists(sessions / orphan));
    EXPECT_TRUE(std::filesystem::exists(sessions / other));
    EXPECT_TRUE(std::filesystem::exists(sessions / ran / "video.mp4"));
    EXPECT_TRUE(std::filesystem::exists(sessions / stopped / "video.mp4"));
    EXPECT_TRUE(std::filesystem::exists(sessions / kept / "metadata.json"));
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM sessions"), "1");
}

}  // namespace
}  // namespace vx::app
