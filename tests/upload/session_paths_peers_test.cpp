// One recording from the program's start to its reclaimed files, with the data folder under a
// user's folder whose name is not ASCII ("C:\Users\José\..." on Windows): the real setup, store,
// Recorder and screen video source (over the stand-in encoder), the submit of a stop, and the real
// upload worker against the peers (RGW behind the backend stub). Started by
// scripts/test.d/60-upload-peers.sh on Linux and scripts/test.d/50-windows.sh under Wine.
#include "app/app_test_support.h"
#include "capture/video_capture.h"
#include "common/env.h"
#include "common/file_path.h"
#include "common/http_client.h"
#include "common/testing/eventually.h"
#include "common/testing/latch.h"
#include "common/thread.h"
#include "common/time.h"
#include "system/folders.h"
#include "upload/testing/test_support.h"
#include "upload/worker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace vx::app {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::HarnessOptions;
using testing::query_text;

std::string sha256_of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

std::string gateway_sha256(http::HttpClient& client, const std::string& origin, const std::string& key) {
    http::HttpRequest request;
    request.url = origin + "/_test/object?key=" + key;
    request.body = "{}";
    auto answer = client.send(request);
    if (!answer) return "unreachable: " + answer.error().text();
    return parse_json(answer->body).value_or(json::object()).value("sha256", "");
}

// The user's folders as the system names them; a data folder below each.
struct Folder {
    const char* what;
    const char* user;
};

TEST(NonAsciiDataFolder, ARecordingIsUploadedByteForByteAndReclaimed) {
    const auto origin = env_var("VX_TEST_BACKEND_URL");
    if (!origin) GTEST_SKIP() << "VX_TEST_BACKEND_URL not set: the RGW and backend peers are not running";
    const std::string token = env_var("VX_TEST_BACKEND_TOKEN").value_or("");
    auto client = http::HttpClient::create().value();
    // A test before this one on the same peers may have left the stub's gate holding part URLs back.
    http::HttpRequest reset;
    reset.url = *origin + "/_test/reset";
    reset.body = "{}";
    ASSERT_TRUE(client->send(reset));

    const Folder folders[] = {{"Latin letters", "Jos\xC3\xA9"}, {"CJK letters", "\xE9\x8C\xB2\xE7\x94\xBB"}};
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.what);
        const upload::testing::ScratchDir scratch;
        const fs::path data_dir = scratch.path() / "Users" / path_from_utf8(folder.user) / "AppData" / "Roaming" /
                                  "com.zelvane.vistrel";
        const std::string user = fmt::format("peer-user-{}-{}", &folder - folders, vx::unix_now_ms());

        // The worker starts once the test has read the recorded files, which it deletes when done.
        auto go = std::make_shared<vx::testing::Latch>(1);
        HarnessOptions options;
        options.data_dir = data_dir;
        options.stored_profile = store::UserProfile{user, "", std::nullopt};
        options.env = {{"VX_BACKEND_URL", *origin}, {"VX_BACKEND_TOKEN", token}};
        options.adjust_parts = [go](SetupParts& parts) {
            auto capture = parts.capture;
            parts.capture = [capture](const capture::ScreenSize& size) {
                CaptureSources sources = capture(size);
                auto video = std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080);
                // No extension: Windows adds ".exe" when it looks the program up.
                const fs::path here = system::executable_dir().value();
                video->with_binaries(here / "vx_fake_ffmpeg", here / "vx_fake_ffprobe");
                sources.video = std::move(video);
                return sources;
            };
            parts.spawn_upload_worker = [go](fs::path db, std::string backend, upload::TokenProvider provider,
                                             ShutdownReceiver shutdown, UploadGate) {
                return spawn_thread("vx-upload-worker", [=]() mutable {
                    go->wait();
                    auto config = upload::default_worker_config();
                    config.poll_interval = std::chrono::milliseconds(20);
                    upload::upload_worker_main(db, backend, provider, std::move(shutdown), config);
                });
            };
        };
        AppHarness h(options);
        // Two parts, so the second is read at an offset.
        h.control->audio_bytes = upload::testing::pattern_bytes(8388608 + 4321, 3);

        const auto id = h.ok("start_recording", {{"name",
                                                  "t\xC3\xA2"
                                                  "che"}})
                            .get<std::string>();
        const fs::path session_dir = data_dir / "sessions" / id;
        ASSERT_TRUE(vx::testing::eventually([&] {
            std::error_code ec;
            return fs::file_size(session_dir / "video_sync.jsonl", ec) > 0 && !ec;
        })) << "the stand-in encoder reported no progress";
        EXPECT_EQ(h.ok("stop_recording"), nullptr);

        // What was queued, read from the paths the store holds.
        std::map<std::string, std::string> recorded;
        const std::string rows = query_text(h.db(), "SELECT file_name || '|' || local_path FROM upload_jobs");
        std::istringstream lines(rows);
        for (std::string line; std::getline(lines, line);) {
            const auto bar = line.find('|');
            const fs::path path = path_from_utf8(line.substr(bar + 1));
            EXPECT_EQ(path, session_dir / line.substr(0, bar));
            recorded[line.substr(0, bar)] = testing::read_file(path);
        }
        for (const char* name : {"video.mp4", "events.jsonl", "metadata.json", "audio.flac", "video_sync.jsonl"}) {
            ASSERT_TRUE(recorded.count(name)) << name << " was not queued: " << rows;
            EXPECT_FALSE(recorded[name].empty()) << name;
        }
        EXPECT_EQ(recorded["audio.flac"], h.control->audio_bytes);

        go->count_down();
        const bool uploaded = vx::testing::eventually(
            [&] { return query_text(h.db(), "SELECT uploaded FROM sessions WHERE id = '" + id + "'") == "1"; },
            std::chrono::minutes(2), std::chrono::milliseconds(50));
        EXPECT_TRUE(uploaded) << query_text(h.db(), "SELECT file_name, status, last_error FROM upload_jobs");
        h.state()->shutdown.send(true);
        if (auto worker = std::move(h.state()->upload_worker.lock().value().get())) {
            EXPECT_TRUE(worker->join());
        }
        ASSERT_TRUE(uploaded);

        for (const auto& [name, bytes] : recorded) {
            SCOPED_TRACE(name);
            EXPECT_EQ(gateway_sha256(*client, *origin, "sessions/" + user + "/" + id + "/" + name), sha256_of(bytes));
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(session_dir)) {
            // The stand-in encoder leaves its arguments beside its output; the program knows nothing of them.
            const std::string name = path_to_utf8(entry.path().filename());
            std::error_code ec;
            if (fs::file_size(entry.path(), ec) > 0 && name != "video.mp4.args") left.push_back(name);
        }
        EXPECT_EQ(left, std::vector<std::string>{"metadata.json"}) << "every uploaded file but the metadata is gone";
    }
}

}  // namespace
}  // namespace vx::app
