// The updater: manifest rules and the whole flow against an HTTPS server of ours on 127.0.0.1
// with a self-signed certificate.
#include "common/testing/eventually.h"
#include "config/app_config.h"
#include "shell/app_core.h"
#include "shell/builtins.h"
#include "shell/fake_backend.h"
#include "shell/minisign.h"
#include "shell/resources.h"
#include "shell/test_assets.h"
#include "shell/test_memory.h"
#include "shell/updater.h"
#include "shell/updater_test_support.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace vx::shell {
namespace {

using testing::b64;
using testing::kData;
using testing::manifest;
using testing::replace_all;
using testing::slurp;
namespace fs = std::filesystem;

// An HTTPS server on 127.0.0.1 serving a manifest and a release.
struct UpdateServer {
    UpdateServer() : server((kData / "tls.crt").c_str(), (kData / "tls.key").c_str()) {
        server.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            if (manifest_text.empty()) {
                res.status = 204;
                return;
            }
            res.set_content(manifest_text, "application/json");
        });
        server.Get("/release.bin", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            ++downloads;
            res.set_content(release, "application/octet-stream");
        });
        // An answer that never ends, and one that announces a terabyte.
        server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'x');
                return sink.write(block.data(), block.size());
            });
        });
        server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         static const std::string block(64 * 1024, 'x');
                                         return sink.write(block.data(), block.size());
                                     });
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~UpdateServer() {
        server.stop();
        thread.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
    void offer(const std::string& version, const std::string& signature_text, std::string bytes,
               const std::string& path = "/release.bin") {
        std::lock_guard<std::mutex> lock(mutex);
        manifest_text = manifest(version, base() + path, signature_text);
        release = std::move(bytes);
    }
    void offer_manifest(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        manifest_text = std::move(text);
    }

    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::string manifest_text;
    std::string release;
    int downloads = 0;
};

struct UpdaterHarness {
    UpdaterHarness(const UpdateServer& server, fs::path target_file, std::string endpoint = "",
                   std::uint64_t max_download_bytes = UpdaterOptions{}.max_download_bytes)
        : files(std::map<std::string, std::string>{{"/index.html", "<!doctype html>"}}),
          target(std::move(target_file)) {
        config::UpdaterSettings settings{{endpoint.empty() ? server.base() + "/updates/latest.json" : endpoint},
                                         b64(slurp(kData / "test.pub"))};
        UpdaterOptions options{(kData / "tls.crt").string(), target, "linux-x86_64"};
        options.max_download_bytes = max_download_bytes;
        auto backend = std::make_unique<FakeBackend>();
        fake = backend.get();
        shell = std::move(*Shell::Builder()
                               .plugin(make_updater_plugin(settings, options))
                               .plugin(make_process_plugin())
                               .build(*config::build_app_context(files.table), std::move(backend)));
        EXPECT_TRUE(fake->core()->start());
        window = fake->window();
    }

    std::pair<bool, ordered_json> call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        std::uint64_t ok = next++, err = next++;
        ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                            {"cmd", cmd},
                            {"args", std::move(args)},
                            {"callback", ok},
                            {"error", err}};
        window->page_message(dump(msg));
        std::optional<Delivery> answer;
        fake->run_until([&] {
            for (const auto& d : window->deliveries())
                if (d.id == ok || d.id == err) answer = d;
            return answer.has_value();
        });
        return {answer->id == ok, answer->payload};
    }

    std::size_t resources() const {
        return std::static_pointer_cast<ResourceTable>(fake->core()->state(typeid(ResourceTable)))->size();
    }

    std::vector<ordered_json> channel(std::uint64_t id) const {
        std::vector<ordered_json> out;
        for (const auto& d : window->deliveries())
            if (d.id == id) out.push_back(d.payload);
        return out;
    }

    FixtureTable files;
    fs::path target;
    FakeBackend* fake;
    std::unique_ptr<Shell> shell;
    std::shared_ptr<FakeWindow> window;
    std::uint64_t next = 1;
};

struct TempTarget {
    TempTarget() {
        dir = fs::temp_directory_path() / ("vx-update-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
        path = dir / "vistrel";
        std::ofstream(path) << "old program";
        fs::permissions(path, fs::perms(0755));
    }
    ~TempTarget() { fs::remove_all(dir); }
    fs::path dir, path;
    static inline int n = 0;
};

TEST(Updater, CheckOffersOnlyANewerRelease) {
    UpdateServer server;
    TempTarget target;
    UpdaterHarness h(server, target.path);
    const std::string sig = slurp(kData / "release.bin.minisig");

    EXPECT_EQ(h.call("plugin:updater|check"), std::make_pair(true, ordered_json(nullptr)));  // 204: nothing offered
    server.offer("0.1.1-beta.8", sig, "x");
    EXPECT_EQ(h.call("plugin:updater|check"), std::make_pair(true, ordered_json(nullptr)));
    server.offer("0.1.0", sig, "x");
    EXPECT_EQ(h.call("plugin:updater|check"), std::make_pair(true, ordered_json(nullptr)));
    server.offer("1.2.0", sig, "x");
    auto [ok, update] = h.call("plugin:updater|check");
    ASSERT_TRUE(ok) << update;
    EXPECT_TRUE(update["rid"].is_number_unsigned());
    EXPECT_EQ(update["currentVersion"], "0.1.1-beta.8");
    EXPECT_EQ(update["version"], "1.2.0");
    EXPECT_EQ(update["date"], "2026-12-01T00:00:00Z");
    EXPECT_EQ(update["body"], "fixes");
    EXPECT_EQ(update["rawJson"]["version"], "1.2.0");
}

TEST(Updater, RefusesPlainHttpAndUntrustedCertificates) {
    UpdateServer server;
    TempTarget target;
    {
        UpdaterHarness h(server, target.path,
                         "http://127.0.0.1:" + std::to_string(server.port) + "/updates/latest.json");
        auto [ok, error] = h.call("plugin:updater|check");
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.get<std::string>().rfind("refusing a non-HTTPS update URL", 0), 0u) << error;
    }
    {
        config::UpdaterSettings settings{{server.base() + "/updates/latest.json"}, b64(slurp(kData / "test.pub"))};
        FixtureTable files(std::map<std::string, std::string>{{"/index.html", "x"}});
        auto backend = std::make_unique<FakeBackend>();
        auto* fake = backend.get();
        auto shell = std::move(
            *Shell::Builder()
                 .plugin(make_updater_plugin(settings, UpdaterOptions{"", target.path, "linux-x86_64"}))
                 .build(*config::build_app_context(files.table), std::move(backend)));
        ASSERT_TRUE(fake->core()->start());
        ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                            {"cmd", "plugin:updater|check"},
                            {"args", ordered_json::object()},
                            {"callback", 1},
                            {"error", 2}};
        fake->window()->page_message(dump(msg));
        fake->run_until([&] { return !fake->window()->deliveries().empty(); });
        auto d = fake->window()->deliveries().back();
        EXPECT_EQ(d.id, 2u);
        EXPECT_EQ(d.payload.get<std::string>().rfind("http error: ", 0), 0u) << d.payload;
    }
}

TEST(Updater, DownloadAndInstallReplacesTheExecutableAfterTheCheck) {
    UpdateServer server;
    TempTarget target;
    UpdaterHarness h(server, target.path);
    const std::string release = slurp(kData / "release.bin");
    server.offer("9.9.9", slurp(kData / "release.bin.minisig"), release);
    auto update = h.call("plugin:updater|check").second;
    auto [ok, answer] = h.call("plugin:updater|download_and_install",
                               {{"onEvent", "__CHANNEL__:5000"}, {"rid", update["rid"]}});
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(slurp(target.path), release);
    EXPECT_EQ(fs::status(target.path).permissions() & fs::perms::all, fs::perms(0755));
    // Only the installed file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.dir), fs::directory_iterator()), 1);

    h.fake->run_pending();
    auto events = h.channel(5000);
    ASSERT_GE(events.size(), 4u);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["index"], i);
    EXPECT_EQ(events[0]["message"],
              (ordered_json{{"event", "Started"}, {"data", {{"contentLength", release.size()}}}}));
    std::size_t total = 0;
    for (std::size_t i = 1; i + 2 < events.size(); ++i) {
        EXPECT_EQ(events[i]["message"]["event"], "Progress");
        total += events[i]["message"]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(total, release.size());
    EXPECT_EQ(events[events.size() - 2]["message"], (ordered_json{{"event", "Finished"}}));
    EXPECT_EQ(events.back(), (ordered_json{{"end", true}, {"index", events.size() - 1}}));
}

TEST(Updater, TamperedReleasesAreRefusedAndNothingIsReplaced) {
    UpdateServer server;
    TempTarget target;
    UpdaterHarness h(server, target.path);
    const std::string release = slurp(kData / "release.bin");
    const std::string sig = slurp(kData / "release.bin.minisig");
    struct Case {
        const char* what;
        const char* version;
        std::string signature, bytes, error;
    };
    const Case cases[] = {
        {"tampered file", "9.9.9", sig, release + "\nrm -rf /\n", "the update's signature does not match its file"},
        {"tampered signature", "9.9.9", replace_all(sig, "9.9.9", "6.6.6"), release,
         "the update signature's trusted comment does not verify"},
        // Properly signed, but as another release than the manifest offers.
        {"signed for 9.9.9, offered as 10.0.0", "10.0.0", sig, release,
         "the update's signed version 9.9.9 is not the offered version 10.0.0"},
        {"an older release offered as newer", "9.9.9", slurp(kData / "release.bin.old.minisig"), release,
         "the update's signed version 0.1.0 is not the offered version 9.9.9"},
    };
    for (const auto& c : cases) {
        server.offer(c.version, c.signature, c.bytes);
        auto update = h.call("plugin:updater|check").second;
        auto [ok, error] = h.call("plugin:updater|download_and_install",
                                  {{"onEvent", "__CHANNEL__:6001"}, {"rid", update["rid"]}});
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(slurp(target.path), "old program") << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(target.dir), fs::directory_iterator()), 1) << c.what;
    }
}

TEST(Updater, DownloadThenInstallAndResourceRules) {
    UpdateServer server;
    TempTarget target;
    UpdaterHarness h(server, target.path);
    const std::string release = slurp(kData / "release.bin");
    server.offer("9.9.9", slurp(kData / "release.bin.legacy.minisig"), release);
    auto update = h.call("plugin:updater|check").second;
    auto [ok, bytes_rid] = h.call("plugin:updater|download", {{"onEvent", "__CHANNEL__:6002"}, {"rid", update["rid"]}});
    ASSERT_TRUE(ok) << bytes_rid;
    EXPECT_EQ(slurp(target.path), "old program");  // downloading installs nothing
    EXPECT_EQ(h.call("plugin:updater|install", {{"updateRid", update["rid"]}, {"bytesRid", 999}}),
              std::make_pair(false, ordered_json("the update resource is not known")));
    // An id of the wrong kind is as unknown as a missing one.
    EXPECT_EQ(h.call("plugin:updater|install", {{"updateRid", update["rid"]}, {"bytesRid", update["rid"]}}),
              std::make_pair(false, ordered_json("the update resource is not known")));
    EXPECT_EQ(slurp(target.path), "old program");
    EXPECT_EQ(h.call("plugin:updater|install", {{"updateRid", update["rid"]}, {"bytesRid", bytes_rid}}),
              std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(slurp(target.path), release);
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", bytes_rid}}), std::make_pair(true, ordered_json(nullptr)));
    EXPECT_FALSE(h.call("plugin:resources|close", {{"rid", bytes_rid}}).first);
    // An id past 32 bits names nothing, not the id it would wrap to.
    const std::uint64_t wrapped = update["rid"].get<std::uint64_t>() + (std::uint64_t{1} << 32);
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", wrapped}}),
              std::make_pair(false, ordered_json("resource id " + std::to_string(wrapped) + " is invalid")));
    EXPECT_EQ(h.call("plugin:updater|install", {{"updateRid", wrapped}, {"bytesRid", bytes_rid}}),
              std::make_pair(false, ordered_json("the update resource is not known")));
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", update["rid"]}}), std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(h.call("plugin:updater|download_and_install", {{"rid", 12345}}),
              std::make_pair(false, ordered_json("the update resource is not known")));
}

TEST(Updater, HostileAnswersEndAtTheirCapWithBoundedMemory) {
    UpdateServer server;
    TempTarget target;
    constexpr std::uint64_t cap = 16 << 20;
    const std::string sig = slurp(kData / "release.bin.minisig");
    const std::string deep_manifest = "{\"version\":\"9.9.9\",\"junk\":" + std::string(100000, '[') +
                                      std::string(100000, ']') + "}";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string endpoint;  // the manifest's; the server's own when empty
        bool install;          // through download_and_install, else the check alone
        std::string error;
        long bound_kib;  // of the peak resident size's growth
    };
    const Case cases[] = {
        {"manifest nested 100000 deep (200 KB)", [&] { server.offer_manifest(deep_manifest); }, "", false,
         "the update manifest is not a JSON object", 16 * 1024},
        {"manifest that never ends", [] {}, server.base() + "/endless", false,
         "http error: the answer is longer than 1048576 bytes", 16 * 1024},
        // A 16 MiB body grows its buffer by doubling and copying: up to 3 times the cap at once.
        {"download that never ends", [&] { server.offer("9.9.9", sig, "", "/endless"); }, "", true,
         "http error: the answer is longer than 16777216 bytes", 64 * 1024},
        {"download announcing a terabyte", [&] { server.offer("9.9.9", sig, "", "/huge"); }, "", true,
         "http error: the answer is longer than 16777216 bytes", 16 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        UpdaterHarness h(server, target.path, c.endpoint, cap);
        reset_peak_resident();
        const long before = peak_resident_kib();
        const auto started = std::chrono::steady_clock::now();
        auto [ok, answer] = h.call("plugin:updater|check");
        if (c.install) {
            ASSERT_TRUE(ok) << answer;
            std::tie(ok, answer) = h.call("plugin:updater|download_and_install",
                                          {{"onEvent", "__CHANNEL__:7000"}, {"rid", answer["rid"]}});
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        const long grown = peak_resident_kib() - before;
        EXPECT_FALSE(ok);
        EXPECT_EQ(answer, c.error);
        EXPECT_EQ(slurp(target.path), "old program");
        if (resident_size_is_meaningful()) {
            EXPECT_LT(grown, c.bound_kib);
        }
        std::printf("%-40s %8.1f ms, peak resident +%ld KiB, page gets: %s\n", c.what, ms, grown,
                    answer.dump().c_str());
    }
}

TEST(Updater, EachCheckReleasesThePreviousOnesResource) {
    UpdateServer server;
    TempTarget target;
    UpdaterHarness h(server, target.path);
    const std::size_t at_start = h.resources();
    server.offer("9.9.9", slurp(kData / "release.bin.minisig"), slurp(kData / "release.bin"));
    ordered_json update;
    for (int i = 0; i < 5; ++i) {
        update = h.call("plugin:updater|check").second;
        EXPECT_EQ(h.resources(), at_start + 1);
    }
    // The newest handle is the one that still works.
    ASSERT_TRUE(
        h.call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7100"}, {"rid", update["rid"]}}).first);
    EXPECT_EQ(h.resources(), at_start);
    server.offer("0.1.0", slurp(kData / "release.bin.old.minisig"), "x");
    update = h.call("plugin:updater|check").second;
    server.offer("9.9.9", slurp(kData / "release.bin.minisig"), "x");
    auto first = h.call("plugin:updater|check").second;
    EXPECT_EQ(h.resources(), at_start + 1);
    server.offer("0.1.0", slurp(kData / "release.bin.old.minisig"), "x");
    EXPECT_EQ(h.call("plugin:updater|check"), std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(h.resources(), at_start);
    EXPECT_EQ(h.call("plugin:updater|download_and_install", {{"rid", first["rid"]}}),
              std::make_pair(false, ordered_json("the update resource is not known")));
}

// Where the program's file belongs to the system (a Debian package's /usr/bin/vistrel, a folder
// the user cannot write), the install is refused before the download, with the way to update.
// In a child process, whose mount namespace makes the install folder read-only even to root.
TEST(Updater, PackageInstallRole) {
    const char* folder = std::getenv("VX_READ_ONLY_FOLDER");
    if (folder == nullptr) GTEST_SKIP() << "run by APackageInstallIsRefusedBeforeTheDownload";
    // Still one thread here, as a new user namespace needs.
    const int flags = geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) == 0) {
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(folder, folder, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    } else {
        ASSERT_NE(geteuid(), 0u) << "no mount namespace: " << std::strerror(errno);
        fs::permissions(folder, fs::perms(0555));
    }
    const fs::path in_folder = fs::path(folder) / "vistrel";
    ASSERT_NE(::access(folder, W_OK), 0);
    const fs::path in_usr = "/usr/lib/vx-updater-test-absent/vistrel";
    for (const fs::path& target : {in_folder, in_usr}) {
        SCOPED_TRACE(target.string());
        UpdateServer server;
        server.offer("9.9.9", slurp(kData / "release.bin.minisig"), slurp(kData / "release.bin"));
        UpdaterHarness h(server, target);
        auto update = h.call("plugin:updater|check").second;
        EXPECT_EQ(update["version"], "9.9.9");  // the release is still offered
        EXPECT_EQ(
            h.call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:6100"}, {"rid", update["rid"]}}),
            std::make_pair(false,
                           ordered_json("Vistrel was installed by the system's package manager (" + target.string() +
                                        "), so it cannot replace itself; update it with apt: sudo apt "
                                        "update && sudo apt upgrade")));
        EXPECT_EQ(server.downloads, 0);
    }
    EXPECT_FALSE(fs::exists(in_usr.parent_path()));
}

TEST(Updater, APackageInstallIsRefusedBeforeTheDownload) {
    TempTarget target;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Updater.PackageInstallRole";
    std::string folder = "VX_READ_ONLY_FOLDER=" + target.dir.string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(folder.data());
    env.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    const bool ended = vx::testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::permissions(target.dir, fs::perms(0755));
    // The program's folder is as it was: the old program alone.
    EXPECT_EQ(slurp(target.path), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.dir), fs::directory_iterator()), 1);
}

// In a child process: check, download and install over the running "program", then restart it.
TEST(Updater, RestartRole) {
    const char* target = std::getenv("VX_UPDATE_TARGET");
    if (target == nullptr) GTEST_SKIP() << "run by InstallThenRestartRunsTheNewProgram";
    UpdateServer server;
    server.offer("9.9.9", slurp(kData / "release.bin.minisig"), slurp(kData / "release.bin"));
    UpdaterHarness h(server, target);
    h.fake->core()->set_executable(target);
    // A descriptor some library might leave open without close-on-exec.
    const std::string probe = std::string(target) + ".leak-probe";
    ASSERT_GE(::open(probe.c_str(), O_RDWR | O_CREAT, 0600), 3);
    auto update = h.call("plugin:updater|check").second;
    ASSERT_TRUE(
        h.call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:6000"}, {"rid", update["rid"]}}).first);
    std::uint64_t ok = 700;
    ordered_json msg = {{"key", h.fake->core()->bridge_key().text()},
                        {"cmd", "plugin:process|restart"},
                        {"args", ordered_json::object()},
                        {"callback", ok},
                        {"error", ok + 1}};
    h.fake->post([&] { h.window->page_message(dump(msg)); });
    int status = h.fake->core()->run();  // returns only when the restart could not exec
    ADD_FAILURE() << "restart returned " << status;
}

TEST(Updater, InstallThenRestartRunsTheNewProgram) {
    TempTarget target;
    fs::path marker = target.dir / "marker";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Updater.RestartRole";
    std::vector<std::string> env_text = {"VX_UPDATE_TARGET=" + target.path.string(),
                                         "VX_RESTART_MARKER=" + marker.string()};
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(marker), "restarted\n");  // written by the installed release after the restart
    // The restarted program was started with its standard streams only: every other descriptor
    // its shell holds is the script it reads or a copy the shell made of a standard stream.
    const std::string listing_text = slurp(marker.string() + ".fds");
    EXPECT_EQ(listing_text.find(".leak-probe"), std::string::npos) << listing_text;
    std::istringstream listing(listing_text);
    std::map<int, std::string> links;
    for (std::string line; std::getline(listing, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::string before = line.substr(0, arrow);
        links[std::stoi(before.substr(before.rfind(' ') + 1))] = line.substr(arrow + 4);
    }
    ASSERT_TRUE(links.count(0) && links.count(1) && links.count(2)) << listing_text;
    for (const auto& [fd, link] : links) {
        if (fd <= 2 || link == target.path.string()) continue;
        EXPECT_TRUE(link == links[0] || link == links[2]) << "descriptor " << fd << " -> " << link << "\n"
                                                          << listing_text;
    }
}

}  // namespace
}  // namespace vx::shell
