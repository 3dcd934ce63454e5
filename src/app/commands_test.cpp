// The twenty commands through the real dispatcher and bridge on the fake shell back end, over the
// real setup, store and Recorder with fake capture sources.
#include "app/app_test_support.h"
#include "app/commands.h"
#include "app/sidecar.h"
#include "app/submit.h"
#include "auth/token_refresh.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "session/session_id.h"
#include "system/desktop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include <thread>

namespace vx::app {
namespace {

using testing::AppHarness;
using testing::exec_sql;
using testing::HarnessOptions;
using testing::query_text;

const store::UserProfile kAda{"user-ada", "ada@example.org", std::string("Ada")};

std::string state_error(const std::string& cmd) {
    return "invalid args `state` for command `" + cmd + "`: the application state is not registered";
}

TEST(Setup, FirstStartAndTheRestoredSignIn) {
    struct Case {
        const char* what;
        bool token_stored;
        bool profile_stored;
        std::map<std::string, std::string> env;
        ordered_json auth_status;
        std::optional<std::string> provider_token;
        std::string backend;
    };
    const ordered_json ada = store::to_json(kAda);
    const Case cases[] = {
        {"nothing stored", false, false, {}, nullptr, std::nullopt, kDefaultBackendOrigin},
        {"env token, untrimmed",
         false,
         false,
         {{"VX_BACKEND_TOKEN", " env-token "}},
         nullptr,
         " env-token ",
         kDefaultBackendOrigin},
        {"empty env token is a token", false, false, {{"VX_BACKEND_TOKEN", ""}}, nullptr, "", kDefaultBackendOrigin},
        {"stored set and profile; env token ignored",
         true,
         true,
         {{"VX_BACKEND_TOKEN", "env-token"}},
         ada,
         "stored-access",
         kDefaultBackendOrigin},
        {"stored set without profile", true, false, {}, nullptr, "stored-access", kDefaultBackendOrigin},
        {"profile without set", false, true, {}, nullptr, std::nullopt, kDefaultBackendOrigin},
        {"blank backend url", false, false, {{"VX_BACKEND_URL", " \t "}}, nullptr, std::nullopt, kDefaultBackendOrigin},
        {"backend url trimmed",
         false,
         false,
         {{"VX_BACKEND_URL", "\u3000 http://127.0.0.1:9/ \n"}},
         nullptr,
         std::nullopt,
         "http://127.0.0.1:9/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HarnessOptions o;
        o.env = c.env;
        if (c.token_stored) o.stored_token = auth::TokenSet{"stored-access", std::string("refresh"), 10, 1, kAda.id};
        if (c.profile_stored) o.stored_profile = kAda;
        AppHarness h(o);
        EXPECT_EQ(h.ok("auth_status"), c.auth_status);
        ASSERT_TRUE(h.worker_token);
        EXPECT_EQ(h.worker_token(), c.provider_token);
        EXPECT_EQ(h.worker_origin, c.backend);
        EXPECT_EQ(h.refresh_issuer, "https://zelvane.com");
        EXPECT_TRUE(std::filesystem::exists(h.db()));
        EXPECT_FALSE(std::filesystem::exists(h.data_dir / "sessions"));
        EXPECT_EQ(query_text(h.db(), "PRAGMA user_version"), "2");
        EXPECT_EQ(h.state()->screen, (session::ScreenInfo{2560, 1440, 1}));
    }
}

// A sign-in killed between storing its tokens and saving its profile leaves one user's tokens
// beside another's profile: start-up never shows the profile with them.
TEST(Setup, StoredTokensAreUsedOnlyBesideTheirOwnUsersProfile) {
    struct Case {
        const char* what;
        std::optional<std::string> tokens_of;
        bool profile_stored;
        std::map<std::string, std::string> env;
        ordered_json auth_status;
        std::optional<std::string> provider_token;
        bool still_stored;
    };
    const ordered_json ada = store::to_json(kAda);
    const Case cases[] = {
        {"the profile's own tokens", kAda.id, true, {}, ada, "stored-access", true},
        {"another user's tokens", "user-bob", true, {}, nullptr, std::nullopt, false},
        {"another user's tokens; env token instead",
         "user-bob",
         true,
         {{"VX_BACKEND_TOKEN", "env"}},
         nullptr,
         "env",
         false},
        // Stored by a version that did not say whose they were: no one can tell.
        {"tokens of nobody known beside a profile", std::nullopt, true, {}, nullptr, std::nullopt, false},
        // No one is shown and no user id is known to key uploads with, as before.
        {"tokens of nobody known, no profile", std::nullopt, false, {}, nullptr, "stored-access", true},
        {"tokens of a user, no profile", "user-bob", false, {}, nullptr, "stored-access", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const vx::testing::LogCapture lines("info");
        HarnessOptions o;
        o.env = c.env;
        o.stored_token = auth::TokenSet{"stored-access", std::string("refresh"), 10, 1, c.tokens_of};
        if (c.profile_stored) o.stored_profile = kAda;
        AppHarness h(o);
        EXPECT_EQ(h.ok("auth_status"), c.auth_status);
        ASSERT_TRUE(h.worker_token);
        EXPECT_EQ(h.worker_token(), c.provider_token);
        EXPECT_EQ(h.credential->text.has_value(), c.still_stored);
        const bool warned = lines.text().find(
                                "stored sign-in is not the stored profile's user; signed out user=user-ada") !=
                            std::string::npos;
        EXPECT_EQ(warned, !c.still_stored) << lines.text();
        // The profile itself stays, as a sign-out leaves it.
        if (c.profile_stored) {
            EXPECT_EQ(query_text(h.db(), "SELECT id FROM user_profile"), "user-ada");
        }
    }
}

// The other user's set stays stored when the credential store refuses to remove it. It is never
// used all the same: the program starts signed out without its token, and the refresh thread,
// reading the stored profile through what setup hands it, leaves it alone although it is due.
TEST(Setup, AnotherUsersSetThatCannotBeRemovedIsNeverUsed) {
    const vx::testing::LogCapture lines("info");
    HarnessOptions o;
    const auth::TokenSet bobs{"bob-access", std::string("bob-refresh"), 600, 1, std::string("user-bob")};
    o.stored_token = bobs;
    o.stored_profile = kAda;
    o.adjust_parts = [](SetupParts& p) {
        p.clear_token = []() -> Result<void, std::string> {
            return fail(std::string("clear token: Platform secure storage failure: the collection is locked"));
        };
    };
    AppHarness h(o);
    EXPECT_EQ(h.ok("auth_status"), nullptr);
    ASSERT_TRUE(h.worker_token);
    EXPECT_EQ(h.worker_token(), std::nullopt);
    EXPECT_EQ(h.token_store.load(), bobs);
    EXPECT_NE(lines.text().find("stored sign-in is not the stored profile's user; signed out user=user-ada "
                                "tokens_of=user-bob error=clear token: Platform secure storage failure: the "
                                "collection is locked"),
              std::string::npos)
        << lines.text();

    ASSERT_TRUE(h.refresh_profile_id);
    EXPECT_EQ(h.refresh_profile_id().value(), std::optional<std::string>("user-ada"));
    auth::RefreshOptions refresh;
    refresh.token_store = &h.token_store;
    refresh.stored_profile_id = h.refresh_profile_id;
    refresh.on_sign_in_lost = h.refresh_sign_in_lost;
    // No server listens there: any request would fail, and none is made.
    EXPECT_EQ(auth::refresh_once("http://127.0.0.1:1", *h.state()->token, refresh),
              auth::RefreshOutcome::NotTheProfilesUser);
    EXPECT_EQ(h.worker_token(), std::nullopt);
    EXPECT_EQ(h.ok("auth_status"), nullptr);
    EXPECT_EQ(h.token_store.load(), bobs);
    EXPECT_EQ(lines.text().find("token refresh failed"), std::string::npos) << lines.text();

    // With no profile stored, the reader says so, and any set may be used.
    AppHarness empty;
    ASSERT_TRUE(empty.refresh_profile_id);
    EXPECT_EQ(empty.refresh_profile_id().value(), std::nullopt);
}

TEST(Setup, AFolderThatCannotBeMadeStopsBeforeAnyThread) {
    HarnessOptions o;
    o.run_setup = false;
    AppHarness h(o);
    std::filesystem::create_directories(h.scratch.path() / "data");
    std::ofstream(h.data_dir) << "a file where the data folder belongs";
    auto handle = h.shell->handle();
    auto done = setup_with(handle, h.parts());
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
    EXPECT_FALSE(h.worker_origin);
    EXPECT_FALSE(h.refresh_issuer);
    EXPECT_EQ(h.state(), nullptr);

    auto parts = h.parts();
    parts.data_dir = []() -> Result<std::filesystem::path, std::string> { return fail(std::string("unknown path")); };
    EXPECT_EQ(setup_with(handle, parts).error(), "unknown path");
}

TEST(Setup, FailedThreadsAreLoggedAndTheProgramGoesOn) {
    const vx::testing::LogCapture lines("info");
    AppHarness h;
    EXPECT_NE(h.state(), nullptr);
    EXPECT_NE(lines.text().find("failed to spawn upload worker thread error=no worker in this test"), std::string::npos)
        << lines.text();
    EXPECT_NE(lines.text().find("failed to spawn token-refresh thread error=no refresh in this test"),
              std::string::npos);
    EXPECT_FALSE(h.state()->upload_worker.lock().value().get().has_value());
}

TEST(Sidecar, OnlyRegularFilesBesideTheProgram) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string expected;  // a name in the folder, or the bare name
        bool in_folder;
    };
    const Case cases[] = {
        {"exact name", {"ffmpeg", "ffmpeg-x86_64-linux"}, {}, "ffmpeg", true},
        {"name with a suffix", {"ffmpeg-x86_64-unknown-linux-gnu"}, {}, "ffmpeg-x86_64-unknown-linux-gnu", true},
        {"extension only", {"ffmpeg.exe"}, {}, "ffmpeg", false},
        {"a folder of the exact name", {"ffmpeg-static"}, {"ffmpeg"}, "ffmpeg-static", true},
        {"a folder with the prefix", {}, {"ffmpeg-docs"}, "ffmpeg", false},
        {"other names only", {"ffmpegx", "ffprobe", "xffmpeg-1"}, {}, "ffmpeg", false},
        {"case counts in the listing", {"FFMPEG-1", "Ffmpeg-x86_64.exe"}, {}, "ffmpeg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::Scratch dir;
        for (const auto& f : c.files) std::ofstream(dir.path() / f) << "#!/bin/sh\n";
        for (const auto& d : c.folders) std::filesystem::create_directories(dir.path() / d / "inner");
        const auto got = resolve_sidecar_in(dir.path(), "ffmpeg");
        EXPECT_EQ(got, c.in_folder ? dir.path() / c.expected : std::filesystem::path(c.expected));
    }
    {
        // The exact name is looked up as the file system looks names up: a file system that
        // ignores case (Windows) finds "FFmpeg" under "ffmpeg", one that does not passes it over.
        SCOPED_TRACE("the exact name in another case");
        testing::Scratch dir;
        std::ofstream(dir.path() / "FFmpeg") << "#!/bin/sh\n";
        std::error_code ignored;
        const bool folds_case = std::filesystem::is_regular_file(dir.path() / "fFMPEG", ignored);
        EXPECT_EQ(resolve_sidecar_in(dir.path(), "ffmpeg"),
                  folds_case ? dir.path() / "ffmpeg" : std::filesystem::path("ffmpeg"));
    }
    EXPECT_EQ(resolve_sidecar_in(std::nullopt, "ffprobe"), "ffprobe");
    EXPECT_EQ(resolve_sidecar_in(std::filesystem::path("/no/such/folder"), "ffprobe"), "ffprobe");
}

TEST(Commands, WithoutStateEveryStateCommandSaysSo) {
    HarnessOptions o;
    o.run_setup = false;
    AppHarness h(o);
    for (const char* cmd : {"login", "logout", "get_theme", "auth_status", "list_sessions", "upload_status",
                            "submit_session", "discard_session", "recording_state"})
        EXPECT_EQ(h.error(cmd), state_error(cmd)) << cmd;
    EXPECT_EQ(h.error("set_theme", {{"theme", "dark"}}), state_error("set_theme"));
    EXPECT_EQ(h.error("retry_failed_uploads", {{"sessionId", "x"}}), state_error("retry_failed_uploads"));
    EXPECT_EQ(h.error("start_recording", {{"name", "t"}}),
              "recording start task failed: the application state is not registered");
    EXPECT_EQ(h.error("stop_recording"), "recording stop task failed: the application state is not registered");
    EXPECT_EQ(h.ok("permission_status"),
              (ordered_json{{"screen_recording", true}, {"accessibility", true}, {"microphone", true}}));
}

TEST(Commands, PoisonedAndEmptySlots) {
    AppHarness h;
    auto state = h.state();
    state->recorder.lock().value().get().reset();
    EXPECT_EQ(h.error("stop_recording"), "no recorder");
    EXPECT_EQ(h.error("discard_session"), "no recorder");
    EXPECT_EQ(h.error("submit_session"), "no recorder");
    EXPECT_EQ(h.ok("recording_state"), "idle");

    state->recorder.poison();
    for (const char* cmd : {"stop_recording", "discard_session", "submit_session", "recording_state"})
        EXPECT_EQ(h.error(cmd), "recorder lock poisoned") << cmd;
    EXPECT_EQ(h.error("start_recording", {{"name", "x"}}), "recorder lock poisoned");

    state->auth->lock().value().get() = kAda;
    state->auth->poison();
    EXPECT_EQ(h.error("auth_status"), "auth cache poisoned");
    // Sign-out still deletes the stored set and empties the token cache.
    h.credential->text = "{}";
    EXPECT_EQ(h.ok("logout"), nullptr);
    EXPECT_FALSE(h.credential->text);
    EXPECT_EQ(h.error("auth_status"), "auth cache poisoned");
}

TEST(Commands, AStartThatThrowsPoisonsTheRecorderLock) {
    AppHarness h;
    h.control->throw_on_video_start = true;
    EXPECT_EQ(h.error("start_recording", {{"name", "x"}}), "recording start task failed: encoder exploded");
    for (const char* cmd : {"recording_state", "stop_recording", "discard_session", "submit_session"})
        EXPECT_EQ(h.error(cmd), "recorder lock poisoned") << cmd;
}

TEST(Commands, RecordingThroughItsStates) {
    AppHarness h;
    // Idle.
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(h.error("discard_session", {{"sessionId", "ignored"}}),
              "invalid state transition: discard requires Stopped/Reviewing");
    EXPECT_EQ(h.error("submit_session"), "no session to submit");
    EXPECT_EQ(h.control->video_starts, 0);

    // Recording.
    auto id = h.ok("start_recording", {{"name", "  write a memo  "}}).get<std::string>();
    EXPECT_TRUE(session::is_session_id(id));
    // Capture starts on the blocking pool, never on the thread that delivers the page's calls.
    EXPECT_NE(h.control->video_start_thread, std::this_thread::get_id());
    EXPECT_EQ(h.ok("recording_state"), "recording");
    EXPECT_EQ(h.error("start_recording", {{"name", "again"}}),
              "Could not start recording: invalid state transition: start requires Idle state");
    EXPECT_EQ(h.error("discard_session"), "invalid state transition: discard requires Stopped/Reviewing");
    EXPECT_EQ(h.error("submit_session"), "invalid state transition: submit requires Stopped/Reviewing");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
    EXPECT_EQ(query_text(h.db(), "SELECT task_instruction, os, state FROM sessions"),
              "  write a memo  |" + std::string(system::os_name()) + "|Recording");
    auto metadata = parse_json(testing::read_file(h.state()->sessions_dir / id / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["video"]["width"], 1920);
    EXPECT_EQ((*metadata)["video"]["height"], 1080);

    // Stop submits: every non-empty file queued under the dev user, one time for all.
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Submitted");
    auto jobs = query_text(h.db(), "SELECT file_name, key, status FROM upload_jobs ORDER BY id");
    const std::string prefix = "sessions/dev-user/" + id + "/";
    EXPECT_EQ(jobs, "video.mp4|" + prefix + "video.mp4|pending\nevents.jsonl|" + prefix +
                        "events.jsonl|pending\nmetadata.json|" + prefix + "metadata.json|pending\naudio.flac|" +
                        prefix + "audio.flac|pending");
    EXPECT_EQ(
        query_text(h.db(),
                   "SELECT count(DISTINCT created_at_ms) || '|' || count(DISTINCT updated_at_ms) FROM upload_jobs"),
        "1|1");
    EXPECT_EQ(h.error("submit_session"), "Nothing to submit: the recording was already submitted for upload.");
    auto list = h.ok("list_sessions");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(dump(list[0]), R"({"id":")" + id + R"(","task":"  write a memo  ","state":"Submitted","duration_ms":)" +
                                 std::to_string(list[0]["duration_ms"].get<std::int64_t>()) +
                                 R"(,"uploaded":false,"upload_failed":false})");
}

TEST(Commands, AFailedVideoStopLeavesTheRecordingRunning) {
    AppHarness h;
    h.control->audio_bytes.clear();  // an empty audio file is never queued
    h.ok("start_recording", {{"name", ""}});
    h.control->video_stop_failure = capture::CaptureError::other("encoder did not finish");
    EXPECT_EQ(h.error("stop_recording"), "encoder did not finish");
    EXPECT_EQ(h.ok("recording_state"), "recording");
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT group_concat(file_name) FROM (SELECT file_name FROM upload_jobs ORDER BY id)"),
              "video.mp4,events.jsonl,metadata.json");
}

// The watchdog's low disk ends the recording as the user's Stop would: stopped, submitted with
// its jobs, the recorder Idle; the page finds "idle" and the session's stop_reason says why.
TEST(Commands, ALowDiskStopsAndSubmitsTheRecording) {
    const vx::testing::LogCapture lines("info");
    AppHarness h;
    auto older = h.ok("start_recording", {{"name", "older"}}).get<std::string>();
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    h.free_bytes->store(session::kLowDiskBytes - 300 * 1024 * 1024);
    const auto state_of = [&] { return query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"); };
    EXPECT_TRUE(vx::testing::eventually([&] { return state_of() == "Submitted"; })) << state_of();
    // Taken after the submit let go of the recorder lock.
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(query_text(h.db(),
                         "SELECT group_concat(file_name) FROM (SELECT file_name FROM upload_jobs WHERE "
                         "session_id = '" +
                             id + "' ORDER BY id)"),
              "video.mp4,events.jsonl,metadata.json,audio.flac");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE key LIKE 'sessions/dev-user/" + id + "/%'"),
              "4");
    auto metadata = parse_json(testing::read_file(h.state()->sessions_dir / id / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["duration_ms"], 1000);
    EXPECT_EQ((*metadata)["has_audio"], true);
    const std::string logged = lines.text();
    EXPECT_EQ(lines.count(" WARN "), 1) << logged;
    EXPECT_EQ(lines.count("low-disk stop failed") + lines.count("failed to submit"), 0) << logged;
    EXPECT_NE(
        logged.find(" WARN vistrel_app_lib: sessions volume is low on space; stopping the recording session=" + id),
        std::string::npos)
        << logged;

    // Only the stopped session carries the reason.
    const ordered_json list = h.ok("list_sessions");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["state"], "Submitted");
    EXPECT_EQ(list[0]["stop_reason"],
              "Recording stopped: only 212 MiB left free on the disk that holds your recordings, and at least 512 MiB "
              "are needed to keep recording. What was recorded until then is saved and submitted for upload.");
    EXPECT_EQ(list[1]["id"], older);
    EXPECT_FALSE(list[1].contains("stop_reason"));

    // A Stop pressed after it finds nothing to do.
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "8");

    // The program goes on: with room again it records again.
    h.free_bytes->store(std::uint64_t{64} << 30);
    auto second = h.ok("start_recording", {{"name", "y"}}).get<std::string>();
    EXPECT_NE(second, id);
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT group_concat(state) FROM sessions"), "Submitted,Submitted,Submitted");
}

// A low-disk stop whose submit cannot resolve the user keeps the session Stopped and says so; the
// user's Stop, once signed in properly, submits it.
TEST(Commands, ALowDiskStopWhoseSubmitFailsSaysSoAndStopFinishesIt) {
    HarnessOptions o;
    o.env = {{"VX_BACKEND_TOKEN", "tok"}};
    AppHarness h(o);
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    h.free_bytes->store(session::kLowDiskBytes - 1);
    const std::string unresolved = "signed in but could not resolve user id for upload; try signing out and back in";
    const auto reason = [&] {
        const ordered_json list = h.ok("list_sessions");
        return list.size() == 1 && list[0].contains("stop_reason") ? list[0]["stop_reason"].get<std::string>()
                                                                   : std::string();
    };
    EXPECT_TRUE(vx::testing::eventually([&] { return !reason().empty(); }));
    EXPECT_EQ(reason(),
              "Recording stopped: only 511 MiB left free on the disk that holds your recordings, and at least 512 MiB "
              "are needed to keep recording. What was recorded until then is saved, but could not be submitted: " +
                  unresolved);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Stopped");
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");

    auth::set_sign_in_state(*h.state()->auth, kAda);
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Submitted");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE key LIKE 'sessions/user-ada/" + id + "/%'"),
              "4");
}

// The screen encoder ends by itself: the program stops and submits the recording once, as a low
// disk does, and the page finds "idle" and a reason in the program's words; the encoder's own
// lines go to the log only.
TEST(Commands, AScreenCaptureThatEndsStopsAndSubmitsTheRecording) {
    const vx::testing::LogCapture lines("info");
    AppHarness h;
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    EXPECT_EQ(h.ok("recording_state"), "recording");
    h.control->video_ended = true;
    const auto state_of = [&] { return query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"); };
    EXPECT_TRUE(vx::testing::eventually([&] { return state_of() == "Submitted"; })) << state_of();
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(query_text(h.db(), "SELECT group_concat(file_name) FROM (SELECT file_name FROM upload_jobs ORDER BY id)"),
              "video.mp4,events.jsonl,metadata.json,audio.flac");
    auto metadata = parse_json(testing::read_file(h.state()->sessions_dir / id / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["duration_ms"], 1000);
    const ordered_json list = h.ok("list_sessions");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["stop_reason"],
              "Recording stopped: the screen capture ended unexpectedly, so nothing more could be recorded. What was "
              "recorded until then is saved and submitted for upload.");
    const std::string logged = lines.text();
    EXPECT_EQ(lines.count("failed to submit") + lines.count("stop after the screen capture ended failed"), 0) << logged;
    EXPECT_EQ(lines.count("the screen capture ended by itself; stopping the recording session=" + id), 1) << logged;
    EXPECT_NE(logged.find("ffmpeg: frame=  148"), std::string::npos) << logged;
    // One stop: a Stop pressed after it finds nothing to do, and the program records again.
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "4");
    h.control->video_ended = false;
    auto next = h.ok("start_recording", {{"name", "y"}}).get<std::string>();
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + next + "'"), "Submitted");
}

// The microphone ends: the page is told while the recording goes on, and the next recording
// starts without the notice.
TEST(Commands, AMicrophoneThatEndsIsToldWhileTheRecordingGoesOn) {
    AppHarness h;
    h.ok("start_recording", {{"name", "x"}});
    EXPECT_EQ(h.ok("recording_notice"), nullptr);
    h.control->microphone_failed = true;
    EXPECT_TRUE(vx::testing::eventually([&] { return h.ok("recording_notice") != nullptr; }));
    EXPECT_EQ(h.ok("recording_notice"),
              "The microphone stopped: the rest of this recording has no sound. The screen and your input are still "
              "being recorded.");
    EXPECT_EQ(h.ok("recording_state"), "recording");
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    h.control->microphone_failed = false;
    h.ok("start_recording", {{"name", "y"}});
    EXPECT_EQ(h.ok("recording_notice"), nullptr);
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
}

// After a low-disk stop whose submit failed, Record starts a new recording at once: the stopped
// session is set aside, and the program submits it by itself once it can.
TEST(Commands, RecordAfterALowDiskStopWhoseSubmitFailedStartsANewRecording) {
    HarnessOptions o;
    o.env = {{"VX_BACKEND_TOKEN", "tok"}};
    AppHarness h(o);
    h.state()->submit_retry_ms = 20;
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    h.free_bytes->store(session::kLowDiskBytes - 1);
    const auto state_of = [&](const std::string& session) {
        return query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + session + "'");
    };
    EXPECT_TRUE(vx::testing::eventually([&] {
        const ordered_json list = h.ok("list_sessions");
        return list.size() == 1 && list[0].contains("stop_reason");
    }));
    EXPECT_EQ(state_of(id), "Stopped");
    EXPECT_EQ(h.ok("recording_state"), "idle");

    h.free_bytes->store(std::uint64_t{64} << 30);
    auto second = h.ok("start_recording", {{"name", "y"}}).get<std::string>();
    EXPECT_NE(second, id);
    EXPECT_EQ(h.ok("recording_state"), "recording");
    EXPECT_EQ(state_of(id), "Stopped");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");

    // Signed in properly: the program submits the set-aside session by itself, whole.
    auth::set_sign_in_state(*h.state()->auth, kAda);
    EXPECT_TRUE(vx::testing::eventually([&] { return state_of(id) == "Submitted"; })) << state_of(id);
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE key LIKE 'sessions/user-ada/" + id + "/%'"),
              "4");
    EXPECT_EQ(state_of(second), "Recording");
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(state_of(second), "Submitted");
}

TEST(Commands, StartErrorsAndThePermissionHint) {
    struct Case {
        capture::CaptureError error;
        std::string answer;
    };
    const std::string hint =
        ". Grant Screen Recording + Accessibility to Zelvane in System Settings \u203a Privacy & Security, then try "
        "again.";
    const Case cases[] = {
        {capture::CaptureError::permission_denied("Input hooks (SetWindowsHookEx)"),
         "Could not start recording: permission not granted: Input hooks (SetWindowsHookEx)" + hint},
        {capture::CaptureError::other("Permission denied by the X server"),
         "Could not start recording: Permission denied by the X server"},
        {capture::CaptureError::unavailable("no XRecord"),
         "Could not start recording: capture source unavailable: no XRecord"},
    };
    AppHarness h;
    for (const auto& c : cases) {
        h.control->input_start_failure = c.error;
        EXPECT_EQ(h.error("start_recording", {{"name", "x"}}), c.answer);
        EXPECT_EQ(h.ok("recording_state"), "idle");
    }
}

TEST(Commands, AWaylandDesktopRecordsNothingAndSaysWhy) {
    HarnessOptions o;
    o.desktop = system::DesktopSession::Wayland;
    AppHarness h(o);
    EXPECT_EQ(dump(h.ok("permission_status")), R"({"screen_recording":false,"accessibility":false,"microphone":true})");
    const std::string refused = h.error("start_recording", {{"name", "a task"}});
    EXPECT_EQ(refused.rfind("Could not start recording: This desktop runs a Wayland session, and Zelvane records X11 "
                            "sessions only. To record, log out, choose an X11 session at the login screen",
                            0),
              0u)
        << refused;
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM sessions"), "0");
    EXPECT_FALSE(std::filesystem::exists(h.data_dir / "sessions"));
    EXPECT_EQ(h.error("open_permission_settings", {{"kind", "screen"}}),
              refused.substr(std::string("Could not start recording: ").size()));
}

TEST(Commands, SignedInWithoutAUserKeepsTheSessionStoppedThenDiscardRemovesIt) {
    HarnessOptions o;
    o.env = {{"VX_BACKEND_TOKEN", "tok"}};
    AppHarness h(o);
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    const std::string unresolved = "signed in but could not resolve user id for upload; try signing out and back in";
    EXPECT_EQ(h.error("stop_recording"), unresolved);
    EXPECT_EQ(h.error("submit_session"), unresolved);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Stopped");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
    // A stopped session is no running recording; the page keeps its own Stop after a failed one.
    EXPECT_EQ(h.ok("recording_state"), "idle");
    const auto folder = h.state()->sessions_dir / id;
    ASSERT_TRUE(std::filesystem::exists(folder / "video.mp4"));
    EXPECT_EQ(h.ok("discard_session"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Discarded");
    EXPECT_EQ(h.ok("recording_state"), "idle");
    EXPECT_EQ(h.error("discard_session"), "Nothing to discard: the recording was already discarded.");

    // A folder already gone is no failure. Windows keeps a folder while a file in it is open, and
    // the stopped session still holds its events file: there that name alone stays until the
    // discard closes it.
    auto second = h.ok("start_recording", {{"name", "y"}}).get<std::string>();
    EXPECT_EQ(h.error("stop_recording"), unresolved);
    const auto second_folder = h.state()->sessions_dir / second;
    std::error_code removed;
    std::filesystem::remove_all(second_folder, removed);
    if (removed) {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(second_folder))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"events.jsonl"}) << removed.message();
    }
    EXPECT_EQ(h.ok("discard_session"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(second_folder));
}

TEST(Commands, UserIdForTheObjectKeys) {
    struct Case {
        const char* what;
        bool sign_in_cached;
        bool profile_stored;
        std::string user;
    };
    const Case cases[] = {
        {"signed in", true, false, "user-ada"},
        {"signed out, profile kept in the store", false, true, "stored-user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HarnessOptions o;
        o.env = {{"VX_BACKEND_TOKEN", "tok"}};
        if (c.profile_stored) o.stored_profile = store::UserProfile{"stored-user", "", std::nullopt};
        AppHarness h(o);
        if (c.sign_in_cached) auth::set_sign_in_state(*h.state()->auth, kAda);
        auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
        EXPECT_EQ(h.ok("stop_recording"), nullptr);
        EXPECT_EQ(query_text(h.db(), "SELECT DISTINCT key FROM upload_jobs WHERE file_name = 'video.mp4'"),
                  "sessions/" + c.user + "/" + id + "/video.mp4");
    }
}

// A submit is one step: a file that cannot be queued fails it whole, nothing of it is queued and
// the session stays stopped; the next submit queues every file, all with one time.
TEST(Commands, ASubmitThatFailsPartWayQueuesNothing) {
    const vx::testing::LogCapture lines("info");
    AppHarness h;
    auth::set_sign_in_state(*h.state()->auth, kAda);
    exec_sql(h.db(),
             "CREATE TRIGGER refuse_events BEFORE INSERT ON upload_jobs WHEN NEW.file_name = 'events.jsonl' "
             "BEGIN SELECT RAISE(FAIL, 'disk says no'); END");
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    std::string answer = h.error("stop_recording");
    EXPECT_EQ(answer.rfind("sqlite error: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("disk says no"), std::string::npos);
    EXPECT_NE(lines.text().find("failed to enqueue upload"), std::string::npos);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Stopped");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
    EXPECT_NE(h.error("submit_session").find("disk says no"), std::string::npos);
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");

    exec_sql(h.db(), "DROP TRIGGER refuse_events");
    EXPECT_EQ(h.ok("submit_session"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"), "Submitted");
    EXPECT_EQ(query_text(h.db(), "SELECT group_concat(file_name) FROM (SELECT file_name FROM upload_jobs ORDER BY id)"),
              "video.mp4,events.jsonl,metadata.json,audio.flac");
    EXPECT_EQ(query_text(h.db(), "SELECT count(DISTINCT created_at_ms) FROM upload_jobs"), "1");
    EXPECT_EQ(query_text(h.db(), "SELECT DISTINCT substr(key, 1, 18) FROM upload_jobs"), "sessions/user-ada/");
    EXPECT_EQ(h.error("submit_session"), "Nothing to submit: the recording was already submitted for upload.");
}

// Whichever file fails the submit, nothing is queued; discarding the stopped session then leaves
// nothing counted. A discard that cannot remove the jobs (here one queued by an earlier version of
// the program) keeps the session.
TEST(Commands, DiscardAfterAFailedSubmitLeavesNothingQueued) {
    const std::string zeros =
        R"({"sessions_uploaded":0,"sessions_pending":0,"sessions_failed":0,"files_pending":0,"files_failed":0})";
    for (const char* refused : {"video.mp4", "events.jsonl", "audio.flac"}) {
        SCOPED_TRACE(refused);
        AppHarness h;
        exec_sql(h.db(), std::string("CREATE TRIGGER refuse BEFORE INSERT ON upload_jobs WHEN NEW.file_name = '") +
                             refused + "' BEGIN SELECT RAISE(FAIL, 'disk says no'); END");
        auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
        EXPECT_NE(h.error("stop_recording").find("disk says no"), std::string::npos);
        EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
        EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Stopped");

        EXPECT_EQ(h.ok("discard_session"), nullptr);
        EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
        EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Discarded");
        EXPECT_EQ(dump(h.ok("upload_status")), zeros);
        EXPECT_FALSE(std::filesystem::exists(h.state()->sessions_dir / id));
    }

    AppHarness h;
    exec_sql(h.db(),
             "CREATE TRIGGER refuse BEFORE INSERT ON upload_jobs WHEN NEW.file_name = 'events.jsonl' "
             "BEGIN SELECT RAISE(FAIL, 'disk says no'); END;"
             "CREATE TRIGGER keep BEFORE DELETE ON upload_jobs BEGIN SELECT RAISE(FAIL, 'locked in'); END");
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    EXPECT_FALSE(h.error("stop_recording").empty());
    exec_sql(h.db(),
             "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, "
             "created_at_ms, updated_at_ms) VALUES ('" +
                 id + "', 'video.mp4', 'k', 'p', 1, 8388608, 'pending', 1, 1)");
    EXPECT_NE(h.error("discard_session").find("locked in"), std::string::npos);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions"), "Stopped");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "1");
    EXPECT_TRUE(std::filesystem::exists(h.state()->sessions_dir / id));
    exec_sql(h.db(), "DROP TRIGGER keep");
    EXPECT_EQ(h.ok("discard_session"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
    EXPECT_EQ(dump(h.ok("upload_status")), zeros);
}

// A refused "Submitted" row takes the jobs with it. Jobs that an earlier version of the program
// queued, and finished, before its own submit failed are kept: with nothing left to upload, the
// submit marks the session uploaded itself.
TEST(Commands, ARefusedRowQueuesNothingAndJobsFinishedEarlierStayDone) {
    AppHarness h;
    exec_sql(h.db(),
             "CREATE TRIGGER refuse_submitted BEFORE INSERT ON sessions WHEN NEW.state = 'Submitted' "
             "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
    auto id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    EXPECT_NE(h.error("stop_recording").find("row refused"), std::string::npos);
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"), "Stopped");
    const std::filesystem::path folder = h.state()->sessions_dir / id;
    for (const char* file : {"video.mp4", "events.jsonl", "metadata.json", "audio.flac"}) {
        std::ofstream(folder / file, std::ios::app) << "x";
        exec_sql(h.db(),
                 "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, "
                 "created_at_ms, updated_at_ms) VALUES ('" +
                     id + "', '" + file + "', 'k', '" + (folder / file).string() + "', 1, 8388608, 'done', 1, 1)");
    }
    exec_sql(h.db(), "DROP TRIGGER refuse_submitted");
    EXPECT_EQ(h.ok("submit_session"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state, uploaded FROM sessions WHERE id = '" + id + "'"), "Submitted|1");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE status = 'done'"), "4");
    // Marked uploaded here, so reclaimed here: the worker has no job of it left to do that.
    for (const char* file : {"video.mp4", "events.jsonl", "audio.flac"})
        EXPECT_FALSE(std::filesystem::exists(folder / file)) << file;
    EXPECT_TRUE(std::filesystem::exists(folder / "metadata.json"));
}

// The list's text is written by the program itself: every task text comes back as stored, quotes,
// backslashes, control characters and line separators included.
TEST(Commands, SessionListWritesEveryTaskText) {
    AppHarness h;
    const std::vector<std::pair<std::string, std::string>> tasks = {
        {"Reconcile invoices", "Reconcile invoices"},
        {"say \"hi\" \\ it's", "say \"hi\" \\ it's"},
        {"line\nbreak\ttab\x01", "line\nbreak\ttab\x01"},
        {"Jos\u00e9 \u9332\u753b \u2028", "Jos\u00e9 \u9332\u753b \u2028"},
        {"", ""},
    };
    const auto hex = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    std::string sql;
    for (std::size_t i = 0; i < tasks.size(); ++i)
        sql += "INSERT INTO sessions VALUES ('s" + std::to_string(i) + "', CAST(X'" + hex(tasks[i].first) +
               "' AS TEXT), NULL, 'linux', " + std::to_string(1000 - i) + ", 'Stopped', " + std::to_string(i) + ", 0);";
    exec_sql(h.db(), sql);
    const ordered_json list = h.ok("list_sessions");
    ASSERT_EQ(list.size(), tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]["id"], "s" + std::to_string(i));
        EXPECT_EQ(list[i]["task"], tasks[i].second);
        EXPECT_EQ(list[i]["duration_ms"], i);
    }
}

TEST(Commands, SessionListAndUploadTotals) {
    AppHarness h;
    EXPECT_EQ(h.ok("list_sessions"), ordered_json::array());
    EXPECT_EQ(dump(h.ok("upload_status")),
              R"({"sessions_uploaded":0,"sessions_pending":0,"sessions_failed":0,"files_pending":0,"files_failed":0})");

    exec_sql(h.db(), R"(
        INSERT INTO sessions VALUES ('a', 'uploaded one', NULL, 'linux', 400, 'Submitted', 10, 1);
        INSERT INTO sessions VALUES ('b', 'mixed', NULL, 'windows', 300, 'Submitted', 20, 0);
        INSERT INTO sessions VALUES ('c', 'left recording', NULL, 'linux', 200, 'Recording', 0, 0);
        INSERT INTO sessions VALUES ('d', 'thrown away', 'editor', 'macos', 100, 'Discarded', 5, 0);
        INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, created_at_ms, updated_at_ms)
          VALUES ('a', 'x', 'k1', '/p', 1, 8, 'failed', 1, 1), ('b', 'f1', 'k2', '/p', 1, 8, 'failed', 1, 1),
                 ('b', 'f2', 'k3', '/p', 1, 8, 'pending', 1, 1), ('b', 'f3', 'k4', '/p', 1, 8, 'uploading', 1, 1),
                 ('b', 'f4', 'k5', '/p', 1, 8, 'done', 1, 1);
    )");
    EXPECT_EQ(
        dump(h.ok("list_sessions")),
        R"([{"id":"a","task":"uploaded one","state":"Submitted","duration_ms":10,"uploaded":true,"upload_failed":false},)"
        R"({"id":"b","task":"mixed","state":"Submitted","duration_ms":20,"uploaded":false,"upload_failed":true},)"
        R"({"id":"c","task":"left recording","state":"Recording","duration_ms":0,"uploaded":false,"upload_failed":false},)"
        R"({"id":"d","task":"thrown away","state":"Discarded","duration_ms":5,"uploaded":false,"upload_failed":false}])");
    EXPECT_EQ(dump(h.ok("upload_status")),
              R"({"sessions_uploaded":1,"sessions_pending":1,"sessions_failed":1,"files_pending":2,"files_failed":1})");

    EXPECT_EQ(h.ok("retry_failed_uploads", {{"sessionId", "b"}, {"extra", true}}), 1);
    EXPECT_EQ(
        query_text(h.db(), "SELECT file_name, status, attempts FROM upload_jobs WHERE session_id = 'b' ORDER BY id"),
        "f1|pending|0\nf2|pending|0\nf3|uploading|0\nf4|done|0");
    EXPECT_EQ(h.ok("list_sessions")[1]["upload_failed"], false);
    EXPECT_EQ(h.ok("retry_failed_uploads", {{"sessionId", "no-such"}}), 0);
    EXPECT_EQ(h.ok("retry_failed_uploads", {{"sessionId", "a"}}), 1);  // the id is not checked

    exec_sql(h.db(), "INSERT INTO sessions VALUES ('e', 'odd', NULL, 'plan9', 50, 'Stopped', 0, 0)");
    EXPECT_EQ(h.error("list_sessions"), "corrupt data: unknown os plan9");
    EXPECT_EQ(h.error("upload_status"), "corrupt data: unknown os plan9");
}

// The store commands' time grows with the store, and with a write lock another connection holds
// (up to the 5 s busy time-out): they run beside the UI thread, whose loop goes on meanwhile.
// Here 2,000 sessions, half with a failed video job, while another connection holds the file.
TEST(Commands, StoreCommandsLeaveTheUiThreadRunning) {
    AppHarness h;
    exec_sql(h.db(), R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
        INSERT INTO sessions SELECT printf('s%04d', i), 'task ' || i, NULL, 'linux', i, 'Submitted', i, i > 1000 FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000),
          files(name) AS (VALUES ('video.mp4'), ('events.jsonl'), ('metadata.json'))
        INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status,
                                 created_at_ms, updated_at_ms)
          SELECT printf('s%04d', i), name, 'k/' || i || name, '/p', 1, 8,
                 CASE WHEN i <= 1000 AND name = 'video.mp4' THEN 'failed' ELSE 'done' END, 1, 1 FROM n, files;
    )");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(h.db().string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    // The UI thread's loop runs its own work while the three wait for the database, the sends
    // included (an inline body would hold it there). A tick still queued when the test ends runs
    // on what it owns.
    using Clock = std::chrono::steady_clock;
    struct Ticks {
        Clock::duration longest_gap{};
        Clock::time_point last = Clock::now();
        int count = 0;
    };
    auto ticks = std::make_shared<Ticks>();
    auto tick = [&h, ticks] {
        h.fake->post([ticks] {
            const auto now = Clock::now();
            ticks->longest_gap = std::max(ticks->longest_gap, now - ticks->last);
            ticks->last = now;
            ++ticks->count;
        });
    };
    const std::uint64_t list = h.send("list_sessions");
    const std::uint64_t totals = h.send("upload_status");
    // The three run side by side, so the retry is of a session the other two do not count.
    const std::uint64_t retry = h.send("retry_failed_uploads", {{"sessionId", "s2000"}});
    for (int i = 1; i <= 20; ++i) {
        tick();
        h.fake->run_until([&] { return ticks->count == i; });
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    h.fake->run_until([&] {
        if (h.answer(list) && h.answer(totals) && h.answer(retry)) return true;
        tick();
        return false;
    });
    std::cout << "longest gap between two turns of the UI loop: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(ticks->longest_gap).count() << " ms\n";

    const auto listed = h.answer(list).value();
    ASSERT_TRUE(listed.first) << listed.second;
    ASSERT_EQ(listed.second.size(), 2000u);
    EXPECT_EQ(listed.second[0]["id"], "s2000");
    EXPECT_EQ(listed.second[0]["upload_failed"], false);
    EXPECT_EQ(listed.second[1999]["upload_failed"], true);
    const auto counted = h.answer(totals).value();
    ASSERT_TRUE(counted.first) << counted.second;
    EXPECT_EQ(
        dump(counted.second),
        R"({"sessions_uploaded":1000,"sessions_pending":0,"sessions_failed":1000,"files_pending":0,"files_failed":1000})");
    EXPECT_EQ(h.answer(retry).value(), std::make_pair(true, ordered_json(0)));
}

TEST(Commands, ThemeTable) {
    AppHarness h;
    EXPECT_EQ(h.ok("get_theme"), nullptr);
    EXPECT_EQ(h.ok("set_theme", {{"theme", "dark"}}), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT value FROM settings WHERE key = 'ui.theme'"), "\"dark\"");
    for (const char* bad : {"Dark", " dark", "", "dark ", "purple"})
        EXPECT_EQ(h.error("set_theme", {{"theme", bad}}), std::string("unknown theme: ") + bad);
    EXPECT_EQ(h.ok("get_theme"), "dark");
    for (const char* good : {"cream", "white"}) {
        EXPECT_EQ(h.ok("set_theme", {{"theme", good}}), nullptr);
        EXPECT_EQ(h.ok("get_theme"), good);
    }
    exec_sql(h.db(), "UPDATE settings SET value = '  \"purple\" ' WHERE key = 'ui.theme'");
    EXPECT_EQ(h.ok("get_theme"), "purple");
    exec_sql(h.db(), "UPDATE settings SET value = 'dark' WHERE key = 'ui.theme'");
    EXPECT_EQ(h.error("get_theme").rfind("serialization error: ", 0), 0u);
    exec_sql(h.db(), "DROP TABLE settings");
    EXPECT_EQ(h.error("get_theme").rfind("sqlite error: ", 0), 0u);
    EXPECT_EQ(h.error("set_theme", {{"theme", "dark"}}).rfind("sqlite error: ", 0), 0u);
}

TEST(Commands, SignOutAndItsFailures) {
    HarnessOptions o;
    o.stored_token = auth::TokenSet{"stored-access", std::nullopt, 0, 0, kAda.id};
    o.stored_profile = kAda;
    AppHarness h(o);
    EXPECT_EQ(dump(h.ok("auth_status")), R"({"id":"user-ada","email":"ada@example.org","name":"Ada"})");

    h.credential->fail_with = auth::storage_failure("the collection is locked");
    std::string refused = h.error("logout");
    EXPECT_EQ(refused.rfind("clear token: ", 0), 0u) << refused;
    EXPECT_EQ(h.ok("auth_status"), store::to_json(kAda));
    EXPECT_EQ(h.worker_token(), "stored-access");

    ASSERT_TRUE(h.worker_sign_in_needed);
    EXPECT_FALSE(h.worker_sign_in_needed()) << "still signed in: the uploads go on";

    h.credential->fail_with.reset();
    EXPECT_EQ(h.ok("logout"), nullptr);
    EXPECT_FALSE(h.credential->text);
    EXPECT_EQ(h.ok("auth_status"), nullptr);
    EXPECT_EQ(h.worker_token(), std::nullopt);
    EXPECT_TRUE(h.worker_sign_in_needed()) << "signed out: the uploads wait for the next sign-in";
    EXPECT_EQ(query_text(h.db(), "SELECT id FROM user_profile"), "user-ada");
    EXPECT_EQ(h.ok("logout"), nullptr);  // nothing stored counts as deleted
}

// The refresh thread is handed the program's own sign-out of memory: once it finds the sign-in
// dead, auth_status answers null (the page's sign-in screen) and backend requests carry no token.
TEST(Commands, ADeadRefreshLeavesTheProgramSignedOut) {
    HarnessOptions o;
    o.stored_token = auth::TokenSet{"stored-access", std::string("refresh"), 10, 1, kAda.id};
    o.stored_profile = kAda;
    AppHarness h(o);
    EXPECT_EQ(h.ok("auth_status"), store::to_json(kAda));
    ASSERT_TRUE(h.refresh_sign_in_lost);
    ASSERT_TRUE(h.worker_sign_in_needed);
    EXPECT_FALSE(h.worker_sign_in_needed());
    h.refresh_sign_in_lost();
    EXPECT_EQ(h.ok("auth_status"), nullptr);
    EXPECT_EQ(h.worker_token(), std::nullopt);
    EXPECT_TRUE(h.worker_sign_in_needed());
}

// What a successful sign-in does once the browser is done (login_body through auth::login): the
// profile saved under the recorder lock, then the sign-in state, then the token.
void sign_in_as(AppState& state, const store::UserProfile& profile, const std::string& token) {
    ASSERT_TRUE(save_signed_in_profile(state, profile));
    auth::set_sign_in_state(*state.auth, profile);
    auth::set_access_token(*state.token, token);
    state.sign_in_needed->store(false);
}

std::string keys_of(const std::filesystem::path& db, const std::string& session) {
    return query_text(db, "SELECT group_concat(key, ' ') FROM (SELECT key FROM upload_jobs WHERE session_id = '" +
                              session + "' ORDER BY id)");
}

std::string waiting_sessions(AppHarness& h) {
    std::string out;
    for (const auto& s : h.ok("list_sessions"))
        if (s.value("waiting_for_sign_in", false)) out += s["task"].get<std::string>();
    return out;
}

// A recording is the user's who recorded it: a submit after another user has signed in files it
// under its own user still, and the worker sends only the signed-in user's jobs, so the list shows
// the others' as waiting for their account.
TEST(Commands, ARecordingIsFiledAndSentOnlyAsTheUserWhoRecordedIt) {
    const store::UserProfile grace{"user-grace", "grace@example.org", std::nullopt};
    HarnessOptions o;
    o.stored_token = auth::TokenSet{"tok-ada", std::nullopt, 0, 0, kAda.id};
    o.stored_profile = kAda;
    AppHarness h(o);
    ASSERT_TRUE(h.worker_signed_in_user);
    EXPECT_EQ(h.worker_signed_in_user(), kAda.id);

    const std::string a = h.ok("start_recording", {{"name", "a"}}).get<std::string>();
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    // Still running while Ada signs out and Grace signs in; and one an earlier run left stopped.
    const std::string b = h.ok("start_recording", {{"name", "b"}}).get<std::string>();
    const std::string left = "9a3f0c55-7d2e-4b8a-9c1d-2e3f4a5b6c7d";
    exec_sql(h.db(), "INSERT INTO sessions (id, task_instruction, os, created_at_ms, state) VALUES ('" + left +
                         "', 'left', 'linux', 1, 'Stopped')");
    EXPECT_EQ(h.ok("logout"), nullptr);
    EXPECT_EQ(h.worker_signed_in_user(), std::nullopt) << "signed out: nobody's uploads go";
    EXPECT_EQ(waiting_sessions(h), "a");
    sign_in_as(*h.state(), grace, "tok-grace");
    EXPECT_EQ(h.worker_signed_in_user(), grace.id);

    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(keys_of(h.db(), b).find("sessions/user-ada/" + b + "/video.mp4"), 0u) << keys_of(h.db(), b);
    EXPECT_EQ(keys_of(h.db(), b).find("user-grace"), std::string::npos);
    {
        auto slot = h.state()->recorder.lock();
        ASSERT_TRUE(slot);
        EXPECT_EQ(resolve_session_user(*h.state()->auth, *h.state()->token, slot->get()->store(), left).value(),
                  kAda.id);
    }
    const std::string c = h.ok("start_recording", {{"name", "c"}}).get<std::string>();
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(keys_of(h.db(), c).find("sessions/user-grace/" + c + "/"), 0u) << keys_of(h.db(), c);
    EXPECT_EQ(waiting_sessions(h), "ba");

    // Ada again: hers go on, Grace's wait.
    sign_in_as(*h.state(), kAda, "tok-ada-2");
    EXPECT_EQ(h.worker_signed_in_user(), kAda.id);
    EXPECT_EQ(waiting_sessions(h), "c");
    EXPECT_EQ(h.worker_token(), "tok-ada-2");
}

// Whose uploads may go once the program has started: nothing without a token once a user has
// signed in here (a restart after a sign-out), the stored user's with a token set for the program,
// and recordings that belong to no account when nobody ever signed in.
TEST(Setup, WhoseUploadsMayGoAtStartUp) {
    struct Case {
        const char* what;
        bool token_stored;
        bool profile_stored;
        std::map<std::string, std::string> env;
        bool sign_in_needed;
        std::optional<std::string> user;
    };
    const Case cases[] = {
        {"signed in", true, true, {}, false, kAda.id},
        {"restarted after a sign-out", false, true, {}, true, std::nullopt},
        {"a token given to the program, the profile kept", false, true, {{"VX_BACKEND_TOKEN", "t"}}, false, kAda.id},
        {"nobody ever signed in", false, false, {}, false, "dev-user"},
        {"a stored set without a profile", true, false, {}, false, "dev-user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HarnessOptions o;
        o.env = c.env;
        if (c.token_stored) o.stored_token = auth::TokenSet{"stored-access", std::nullopt, 0, 0, kAda.id};
        if (c.profile_stored) o.stored_profile = kAda;
        AppHarness h(o);
        ASSERT_TRUE(h.worker_sign_in_needed && h.worker_signed_in_user);
        EXPECT_EQ(h.worker_sign_in_needed(), c.sign_in_needed);
        EXPECT_EQ(h.worker_signed_in_user(), c.user);
    }
}

TEST(Commands, ASignInThatCannotOpenTheBrowserChangesNothing) {
    AppHarness h;
    std::string answer = h.error("login");
    EXPECT_NE(answer.find("none in this test"), std::string::npos) << answer;
    EXPECT_EQ(h.ok("auth_status"), nullptr);
    EXPECT_FALSE(h.credential->text);
}

TEST(Commands, APendingSignInBlocksNoOtherCommand) {
    HarnessOptions o;
    o.browser_opens = true;
    AppHarness h(o);
    const auto login = h.send("login");
    ASSERT_TRUE(vx::testing::eventually([&] {
        std::lock_guard lock(h.mutex);
        return !h.launched.empty();
    })) << "the browser was never opened";
    // The sign-in now waits for a callback that never comes; the inline commands are answered
    // before it gives up.
    EXPECT_EQ(h.ok("auth_status"), nullptr);
    EXPECT_EQ(h.ok("recording_state"), "idle");
    const std::size_t inline_answers = h.window->deliveries().size();
    h.fake->run_until([&] { return h.answer(login).has_value(); });
    EXPECT_EQ(h.window->deliveries().back().id, login + 1);
    EXPECT_EQ(h.window->deliveries().size(), inline_answers + 1);
    EXPECT_EQ(*h.answer(login),
              std::make_pair(false, ordered_json("sign-in timed out (no callback within 5 minutes)")));
    EXPECT_EQ(h.ok("auth_status"), nullptr);
}

TEST(RecordingRules, VideoSizeTable) {
    struct Case {
        std::uint32_t w, h, scale;
        std::uint32_t p1080w, p1080h, p1440w, p1440h, nw, nh;
    };
    const Case cases[] = {
        {1920, 1080, 1, 1920, 1080, 1920, 1080, 1920, 1080}, {2560, 1440, 1, 1920, 1080, 2560, 1440, 2560, 1440},
        {3840, 2160, 1, 1920, 1080, 2560, 1440, 3840, 2160}, {3440, 1440, 1, 1920, 804, 2560, 1072, 3440, 1440},
        {5120, 1440, 1, 1920, 540, 2560, 720, 5120, 1440},   {1366, 768, 1, 1366, 768, 1366, 768, 1366, 768},
        {1365, 768, 1, 1364, 768, 1364, 768, 1364, 768},     {1919, 1079, 1, 1918, 1078, 1918, 1078, 1918, 1078},
        {1080, 1920, 1, 1080, 1920, 1080, 1920, 1080, 1920}, {1, 1, 1, 2, 2, 2, 2, 2, 2},
        {1920, 1080, 2, 1920, 1080, 2560, 1440, 3840, 2160},
    };
    using capture::ResolutionMode;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.scale));
        session::ScreenInfo s{c.w, c.h, c.scale};
        auto a = compute_video_size(s, ResolutionMode::P1080, 30);
        auto b = compute_video_size(s, ResolutionMode::P1440, 30);
        auto n = compute_video_size(s, ResolutionMode::Native, 24);
        EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(c.p1080w, c.p1080h));
        EXPECT_EQ(std::make_pair(b.width, b.height), std::make_pair(c.p1440w, c.p1440h));
        EXPECT_EQ(std::make_pair(n.width, n.height), std::make_pair(c.nw, c.nh));
        EXPECT_EQ(a.fps, 30u);
        EXPECT_EQ(n.fps, 24u);
        EXPECT_EQ(b.resolution_mode, ResolutionMode::P1440);
    }
    auto huge = compute_video_size({4294967295u, 3, 2}, capture::ResolutionMode::Native, 30);
    EXPECT_EQ(huge.width, 4294967294u);
}

}  // namespace
}  // namespace vx::app
