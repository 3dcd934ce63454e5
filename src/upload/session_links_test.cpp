// Symbolic links in and around a session folder: nothing outside the session's own folder is
// read, sent or deleted, whenever the link appears; links above the session folder (the data
// folder or "sessions" moved to another disk) keep working.
#include "upload/plan.h"
#include "upload/testing/fake_upload_service.h"
#include "upload/testing/test_support.h"
#include "upload/worker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace vx::upload::session_links {
namespace {

namespace fs = std::filesystem;
using testing::FakeUploadService;
using testing::LogCapture;

class SessionLinks : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code error;
        fs::create_directory_symlink(outside, dir.path() / "probe-link", error);
        if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
        for (auto& [name, bytes] : user_files) testing::write_file(outside / name, bytes);
        config.policy.max_attempts = 1;
        config.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    }

    void add_session(const std::string& id) {
        vx::store::SessionRow row;
        row.id = id;
        row.task_instruction = "t";
        row.os = vx::store::Os::Linux;
        row.state = "Submitted";
        ASSERT_TRUE(store.upsert_session(row));
    }

    // Queues what planning accepts of every session file, as the submit flow does.
    std::vector<std::string> queue(const fs::path& root, const std::string& session) {
        std::vector<std::string> queued;
        for (std::string_view name : kSessionUploadFiles) {
            auto job = plan_upload_file(root / session, session, "user-1", name);
            if (!job) continue;
            job->part_size = testing::kPart;
            auto id = store.enqueue_upload_job(*job, 1);
            EXPECT_TRUE(id);
            if (id) job_ids[id_of(std::string(name), session)] = *id;
            queued.emplace_back(name);
        }
        return queued;
    }

    void drain() {
        for (int i = 0; i < 20; ++i) {
            auto step = process_next_job(store, backend, *client, config, receiver);
            ASSERT_TRUE(step) << step.error().text();
            if (*step == StepOutcome::NoDueJob) return;
        }
        FAIL() << "the queue did not run dry";
    }

    static std::string id_of(const std::string& file, const std::string& session) { return session + "/" + file; }

    std::string error_of(const std::string& session, const std::string& file) {
        auto it = job_ids.find(id_of(file, session));
        if (it == job_ids.end()) return "no job";
        auto row = testing::read_job(db, it->second);
        return row.status + ": " + row.last_error.value_or("");
    }

    static std::string read_bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void expect_user_files_untouched() {
        for (auto& [name, bytes] : user_files) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(fs::exists(outside / name));
            EXPECT_EQ(read_bytes(outside / name), bytes);
        }
        for (const auto& request : fake.part_puts())
            for (auto& [name, bytes] : user_files) EXPECT_NE(request.body, bytes) << name << " was sent";
    }

    testing::ScratchDir dir;
    fs::path outside = dir.path() / "Documents";
    const std::map<std::string, std::string> user_files = {
        {"video.mp4", testing::pattern_bytes(4096, 41)},
        {"events.jsonl", "the user's own events\n"},
        {"passwd", "root:x:0:0:root:/root:/bin/sh\n"},
    };
    fs::path sessions = dir.path() / "data" / "sessions";
    fs::path db = [this] {
        fs::create_directories(dir.path() / "data");
        return dir.path() / "data" / "vistrel.db";
    }();
    vx::store::Store store = testing::open_store(db);
    FakeUploadService fake;
    std::shared_ptr<http::HttpClient> client = http::HttpClient::create().value();
    HttpBackend backend{client, fake.origin(), [] { return std::optional<std::string>("tok"); }};
    vx::ShutdownSender sender;
    vx::ShutdownReceiver receiver = sender.subscribe();
    UploadWorkerConfig config = default_worker_config();
    std::map<std::string, std::int64_t> job_ids;
};

TEST_F(SessionLinks, PlanningQueuesNothingBehindALink) {
    const LogCapture log("info");
    // A session folder that is a link to the user's folder.
    fs::create_directories(sessions);
    fs::create_directory_symlink(outside, sessions / "s-folder-link");
    add_session("s-folder-link");
    EXPECT_TRUE(queue(sessions, "s-folder-link").empty());

    // A real session folder whose "html.jsonl" links to a copy of a system file.
    const std::string video = testing::pattern_bytes(testing::kPart + 9, 5);
    testing::write_file(sessions / "s-file-link" / "video.mp4", video);
    testing::write_file(sessions / "s-file-link" / "metadata.json", "{}");
    fs::create_symlink(outside / "passwd", sessions / "s-file-link" / "html.jsonl");
    add_session("s-file-link");
    EXPECT_EQ(queue(sessions, "s-file-link"), (std::vector<std::string>{"video.mp4", "metadata.json"}));
    EXPECT_TRUE(
        log.contains("WARN vistrel_app_lib::upload: refusing to queue a session file behind a symbolic link "
                     "file=html.jsonl path=" +
                     (sessions / "s-file-link" / "html.jsonl").string()))
        << log.text();
    EXPECT_EQ(log.count("refusing to queue"), static_cast<int>(std::size(kSessionUploadFiles)) + 1);

    drain();
    EXPECT_EQ(fake.object("sessions/user-1/s-file-link/video.mp4"), video);
    EXPECT_FALSE(fake.object("sessions/user-1/s-file-link/html.jsonl"));
    EXPECT_TRUE(fs::is_symlink(sessions / "s-file-link" / "html.jsonl")) << "never queued, so never reclaimed";
    EXPECT_FALSE(fs::exists(sessions / "s-file-link" / "video.mp4"));
    expect_user_files_untouched();
}

// Planned while the files were the recorder's own, swapped for links before the upload.
TEST_F(SessionLinks, ALinkThatAppearsAfterPlanningIsRefusedAtUpload) {
    testing::write_file(sessions / "s-swap-file" / "events.jsonl", "{\"t_ms\":1}\n");
    testing::write_file(sessions / "s-swap-folder" / "video.mp4", testing::pattern_bytes(testing::kPart + 5, 9));
    for (const char* id : {"s-swap-file", "s-swap-folder"}) {
        add_session(id);
        ASSERT_EQ(queue(sessions, id).size(), 1u);
    }
    fs::remove(sessions / "s-swap-file" / "events.jsonl");
    fs::create_symlink(outside / "events.jsonl", sessions / "s-swap-file" / "events.jsonl");
    fs::remove_all(sessions / "s-swap-folder");
    fs::create_directory_symlink(outside, sessions / "s-swap-folder");

    drain();
    EXPECT_EQ(error_of("s-swap-file", "events.jsonl"), "failed: io error: refusing to read \"" +
                                                           (sessions / "s-swap-file" / "events.jsonl").string() +
                                                           "\": it is a symbolic link");
    EXPECT_EQ(error_of("s-swap-folder", "video.mp4"), "failed: io error: refusing to read \"" +
                                                          (sessions / "s-swap-folder" / "video.mp4").string() +
                                                          "\": its folder is a symbolic link");
    EXPECT_TRUE(fake.part_puts().empty());
    expect_user_files_untouched();
}

// Done jobs whose files now lie behind links (swapped after their upload): the clean-up keeps them.
TEST_F(SessionLinks, CleanUpDeletesOnlyInsideTheRealSessionFolder) {
    fs::create_directories(sessions / "s-real");
    fs::create_directory_symlink(outside, sessions / "s-linked");
    fs::create_symlink(outside / "video.mp4", sessions / "s-real" / "video.mp4");
    const fs::path own = testing::write_file(sessions / "s-real" / "audio.flac", "fLaC");
    struct Done {
        std::string session;
        std::string file;
    };
    const Done done[] = {
        {"s-linked", "video.mp4"}, {"s-linked", "events.jsonl"}, {"s-real", "video.mp4"}, {"s-real", "audio.flac"}};
    for (const Done& d : done) {
        const std::string path = (sessions / d.session / d.file).string();
        auto id = store.enqueue_upload_job({d.session, d.file, "k/" + d.file, path, 4, testing::kPart}, 1).value();
        ASSERT_EQ(store.claim_next_job(2).value()->id, id);
        ASSERT_TRUE(store.mark_job_done(id, 2).value());
    }
    const LogCapture log("debug");
    reclaim_uploaded_artifacts(store, "s-linked");
    reclaim_uploaded_artifacts(store, "s-real");
    expect_user_files_untouched();
    EXPECT_TRUE(fs::is_symlink(sessions / "s-real" / "video.mp4"));
    EXPECT_FALSE(fs::exists(own)) << "the session's own file is still reclaimed";
    EXPECT_EQ(log.count("refusing to reclaim a path outside the session dir"), 3) << log.text();
}

// Recordings kept on another disk: the data folder and "sessions" are links the user made.
TEST_F(SessionLinks, LinkedDataAndSessionsFoldersKeepWorking) {
    const fs::path disk = dir.path() / "other-disk";
    fs::create_directories(disk / "recordings");
    fs::create_directories(sessions.parent_path());
    fs::create_directory_symlink(disk / "recordings", sessions);
    fs::create_directory_symlink(sessions.parent_path(), dir.path() / "data-link");
    const fs::path root = dir.path() / "data-link" / "sessions";

    const std::map<std::string, std::string> files = {
        {"video.mp4", testing::pattern_bytes(2 * testing::kPart + 3, 1)},
        {"events.jsonl", "{\"t_ms\":0}\n"},
        {"metadata.json", "{\"id\":\"s-moved\"}"},
    };
    for (auto& [name, bytes] : files) testing::write_file(root / "s-moved" / name, bytes);
    add_session("s-moved");
    EXPECT_EQ(queue(root, "s-moved"), (std::vector<std::string>{"video.mp4", "events.jsonl", "metadata.json"}));
    drain();
    for (auto& [name, bytes] : files) EXPECT_EQ(fake.object("sessions/user-1/s-moved/" + name), bytes) << name;
    EXPECT_TRUE(store.list_sessions().value().at(0).uploaded);
    EXPECT_FALSE(fs::exists(disk / "recordings" / "s-moved" / "video.mp4"));
    EXPECT_FALSE(fs::exists(disk / "recordings" / "s-moved" / "events.jsonl"));
    EXPECT_TRUE(fs::exists(disk / "recordings" / "s-moved" / "metadata.json"));
}

}  // namespace
}  // namespace vx::upload::session_links
