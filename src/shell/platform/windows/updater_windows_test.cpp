// The updater on Windows, under Wine: manifest, signature and installer come over HTTPS from a
// server on 127.0.0.1 (tests/peers/update-server, started by scripts/lib/windows-tests), the
// verified installer is started silently, the program ends and the installer starts the new one.
// The installer is a stand-in built beside the tests (testdata/updater/stand_in_installer.cpp),
// signed with the test key.
#include "common/platform/windows/win_handles.h"
#include "common/testing/eventually.h"
#include "config/app_config.h"
#include "shell/app_core.h"
#include "shell/builtins.h"
#include "shell/fake_backend.h"
#include "shell/restart.h"
#include "shell/test_assets.h"
#include "shell/updater.h"
#include "shell/updater_test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace vx::shell {
namespace {

using testing::b64;
using testing::kData;
using testing::slurp;
namespace fs = std::filesystem;

std::optional<std::string> update_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// A path of the machine Wine runs on, as this program reaches it.
fs::path host_path(const std::string& unix_path) { return fs::path("Z:" + unix_path); }

// A folder of the update server's, one per test: its manifest and its release. The one that
// made it removes it.
struct WinUpdateFolder {
    WinUpdateFolder(const std::string& unique, bool is_owner) : owner(is_owner) {
        dir = host_path(*update_env("VX_TEST_UPDATE_ROOT")) / unique;
        if (owner) fs::remove_all(dir);
        fs::create_directories(dir / "updates");
        base = *update_env("VX_TEST_UPDATE_SERVER") + "/" + unique;
    }
    ~WinUpdateFolder() {
        std::error_code ignored;
        if (owner) fs::remove_all(dir, ignored);
    }
    WinUpdateFolder(const WinUpdateFolder&) = delete;
    WinUpdateFolder& operator=(const WinUpdateFolder&) = delete;
    void offer(const std::string& version, const std::string& signature_text, const std::string& bytes) const {
        ordered_json manifest = {
            {"version", version},
            {"notes", "fixes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"windows-x86_64", {{"url", base + "/setup.exe"}, {"signature", b64(signature_text)}}}}}};
        std::ofstream(dir / "setup.exe", std::ios::binary) << bytes;
        std::ofstream(dir / "updates" / "latest.json", std::ios::binary) << dump(manifest);
    }
    std::string endpoint() const { return base + "/updates/latest.json"; }

    bool owner;
    fs::path dir;
    std::string base;
};

std::string unique_name(const std::string& name) { return name + "-" + std::to_string(::GetCurrentProcessId()); }

struct WinUpdaterHarness {
    explicit WinUpdaterHarness(const WinUpdateFolder& folder)
        : files(std::map<std::string, std::string>{{"/index.html", "<!doctype html>"}}) {
        config::UpdaterSettings settings{{folder.endpoint()}, b64(slurp(kData / "test.pub"))};
        UpdaterOptions options;
        options.ca_file = (kData / "tls.crt").string();
        auto backend = std::make_unique<FakeBackend>();
        fake = backend.get();
        shell = std::move(*Shell::Builder()
                               .plugin(make_updater_plugin(settings, options))
                               .plugin(make_process_plugin())
                               .build(*config::build_app_context(files.table), std::move(backend)));
        EXPECT_TRUE(fake->core()->start());
        window = fake->window();
    }

    // Sends a call as the page would; its answer's callback ids.
    std::pair<std::uint64_t, std::uint64_t> send(const std::string& cmd, ordered_json args) {
        const std::uint64_t ok = next++, err = next++;
        ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                            {"cmd", cmd},
                            {"args", std::move(args)},
                            {"callback", ok},
                            {"error", err}};
        window->page_message(dump(msg));
        return {ok, err};
    }

    std::optional<Delivery> answer(std::pair<std::uint64_t, std::uint64_t> ids) const {
        for (const auto& d : window->deliveries())
            if (d.id == ids.first || d.id == ids.second) return d;
        return std::nullopt;
    }

    std::pair<bool, ordered_json> call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto ids = send(cmd, std::move(args));
        std::optional<Delivery> got;
        fake->run_until([&] { return (got = answer(ids)).has_value(); });
        return {got->id == ids.first, got->payload};
    }

    FixtureTable files;
    FakeBackend* fake;
    std::unique_ptr<Shell> shell;
    std::shared_ptr<FakeWindow> window;
    std::uint64_t next = 1;
};

// The installers this process's user has left in the temporary folder.
std::size_t installers_in_temp() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(std::wstring(buffer, n)), ec))
        if (entry.path().filename().string().rfind("vistrel-update-", 0) == 0) ++count;
    return count;
}

bool have_update_server() { return update_env("VX_TEST_UPDATE_SERVER") && update_env("VX_TEST_UPDATE_ROOT"); }

TEST(WindowsUpdater, NamesItsOwnPlatformAndExecutable) {
    EXPECT_STREQ(kUpdatePlatform, "windows-x86_64");
    EXPECT_EQ(UpdaterOptions{}.platform, "windows-x86_64");
    const fs::path self = running_executable();
    EXPECT_EQ(self.filename().string(), "vx_shell_tests.exe") << self.string();
    EXPECT_TRUE(self.is_absolute()) << self.string();
    EXPECT_TRUE(fs::is_regular_file(self)) << self.string();
}

TEST(WindowsUpdater, AReleaseThatFailsItsCheckIsNeitherStartedNorKept) {
    if (!have_update_server()) GTEST_SKIP() << "the update server is not running (scripts/lib/windows-tests)";
    WinUpdateFolder folder(unique_name("refused"), true);
    const fs::path installed = folder.dir / "installed";
    fs::create_directories(installed);
    ::SetEnvironmentVariableW(L"VX_STAND_IN_INSTALL_DIR", installed.c_str());
    const std::string installer = slurp(VX_STAND_IN_INSTALLER);
    const std::string signature = slurp(VX_STAND_IN_SIGNATURE);
    struct Case {
        const char* what;
        std::string bytes, signature, error;
    };
    const Case cases[] = {
        {"tampered installer", installer + "x", signature, "the update's signature does not match its file"},
        {"the signature of another file", installer, slurp(kData / "release.bin.minisig"),
         "the update's signature does not match its file"},
    };
    WinUpdaterHarness h(folder);
    const std::size_t before = installers_in_temp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.offer("9.9.9", c.signature, c.bytes);
        auto [checked, update] = h.call("plugin:updater|check");
        ASSERT_TRUE(checked) << update;
        auto [ok, error] = h.call("plugin:updater|download_and_install",
                                  {{"onEvent", "__CHANNEL__:5000"}, {"rid", update["rid"]}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(installers_in_temp(), before);
    EXPECT_FALSE(fs::exists(installed / "version"));
    EXPECT_FALSE(fs::exists(installed / "vistrel.exe"));
    EXPECT_FALSE(h.fake->quit_called());
}

// In a child process: the program's side of the flow, which ends the process it runs in.
TEST(WindowsUpdater, InstallerRole) {
    auto name = update_env("VX_UPDATE_ROLE_FOLDER");
    if (!name) GTEST_SKIP() << "run by InstallsWithTheInstallerWhichStartsTheNewProgram";
    WinUpdateFolder folder(*name, false);
    folder.offer("9.9.9", slurp(VX_STAND_IN_SIGNATURE), slurp(VX_STAND_IN_INSTALLER));
    WinUpdaterHarness h(folder);
    auto [checked, update] = h.call("plugin:updater|check");
    ASSERT_TRUE(checked) << update;
    ASSERT_EQ(update["version"], "9.9.9");
    auto ids = h.send("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:5000"}, {"rid", update["rid"]}});
    // Returns once the updater has asked the program to end and its window has closed.
    h.fake->run_loop();
    // The page is never told the install succeeded, so it never asks for a restart.
    EXPECT_FALSE(h.answer(ids)) << h.answer(ids)->payload;
}

TEST(WindowsUpdater, InstallsWithTheInstallerWhichStartsTheNewProgram) {
    if (!have_update_server()) GTEST_SKIP() << "the update server is not running (scripts/lib/windows-tests)";
    const std::string name = unique_name("installs");
    WinUpdateFolder folder(name, true);
    const fs::path installed = folder.dir / "installed";
    fs::create_directories(installed);
    ::SetEnvironmentVariableW(L"VX_STAND_IN_INSTALL_DIR", installed.c_str());
    ::SetEnvironmentVariableA("VX_UPDATE_ROLE_FOLDER", name.c_str());

    const fs::path self = running_executable();
    std::wstring command_line = L"\"" + self.wstring() + L"\" --gtest_filter=WindowsUpdater.InstallerRole";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = ::CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &child);
    ::SetEnvironmentVariableA("VX_UPDATE_ROLE_FOLDER", nullptr);
    ASSERT_TRUE(started) << ::GetLastError();
    const ProcessHandles handles = ProcessHandles::adopt(child);
    const DWORD waited = ::WaitForSingleObject(handles.process.get(), 120000);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(handles.process.get(), 99);
    DWORD status = 0;
    ::GetExitCodeProcess(handles.process.get(), &status);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the program did not end after starting the installer";
    EXPECT_EQ(status, 0u);

    // The installer runs on after the program: it installs the new version, silently, and then
    // starts the program it installed, since the page's "Install & relaunch" has nobody left to
    // restart it.
    const fs::path new_program = installed / "started";
    EXPECT_TRUE(vx::testing::eventually([&] { return fs::exists(new_program); })) << "the new program did not start";
    EXPECT_EQ(slurp(installed / "version"), "9.9.9");
    EXPECT_EQ(slurp(installed / "arguments"), "/S /RELAUNCH");
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(fs::path(slurp(new_program)), installed / "vistrel.exe", ec)) << slurp(new_program);
}

}  // namespace
}  // namespace vx::shell
