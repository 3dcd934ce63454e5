#pragma once

// The application on the fake shell back end for the command tests: the real setup, store,
// Recorder, dispatcher and bridge, over fake capture sources that write small real files, an
// in-memory credential entry, and no network threads unless a test asks for them.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "auth/testing/memory_credential.h"
#include "common/testing/unique_temp_dir.h"
#include "config/app_config.h"
#include "shell/fake_backend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <thread>

namespace vx::app::testing {

class Scratch {
public:
    Scratch() : m_path(vx::testing::make_unique_temp_dir("vx-app")) { EXPECT_FALSE(m_path.empty()); }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// What the fake sources do, shared with the test.
struct CaptureControl {
    std::mutex mutex;
    std::optional<capture::CaptureError> input_start_failure;
    std::optional<capture::CaptureError> video_stop_failure;
    // When set, the video stop waits for it (an encoder slow to finish).
    std::optional<std::shared_future<void>> video_stop_gate;
    // Video stops begun so far (counted before the gate is waited for).
    std::atomic<int> video_stops{0};
    // The video stop failure above stays for every later stop (an encoder that wrote nothing).
    bool video_stop_keeps_failing = false;
    bool throw_on_video_start = false;
    std::string video_bytes = "fake video bytes";
    std::string audio_bytes = "fLaC fake audio";
    std::atomic<int> video_starts{0};
    std::thread::id video_start_thread;
    std::optional<session::StartOptions> last_options;
    // The encoder ends by itself: the stop that finds it gone fails with its last lines (as the
    // real source's), the next one reads its file.
    std::atomic<bool> video_ended{false};
    bool video_left_to_probe = false;
    // The microphone's stream fails while capturing.
    std::atomic<bool> microphone_failed{false};
};

class FakeVideo final : public capture::VideoSource {
public:
    explicit FakeVideo(std::shared_ptr<CaptureControl> c) : m_c(std::move(c)) {}
    Result<void, capture::CaptureError> start(const std::filesystem::path& output, capture::SharedClock) override {
        ++m_c->video_starts;
        m_c->video_start_thread = std::this_thread::get_id();
        if (m_c->throw_on_video_start) throw std::runtime_error("encoder exploded");
        std::ofstream(output, std::ios::binary) << m_c->video_bytes;
        return {};
    }
    Result<capture::VideoInfo, capture::CaptureError> stop() override {
        ++m_c->video_stops;
        if (m_c->video_stop_gate) m_c->video_stop_gate->wait();
        if (m_c->video_stop_failure && m_c->video_stop_keeps_failing) return fail(*m_c->video_stop_failure);
        if (m_c->video_ended && !std::exchange(m_c->video_left_to_probe, true))
            return fail(capture::CaptureError::unavailable(
                "screen capture stopped early \u2014 ffmpeg: frame=  148 fps= 30 q=-1.0 size=    1024kB"));
        if (m_c->video_stop_failure) return fail(*std::exchange(m_c->video_stop_failure, std::nullopt));
        return capture::VideoInfo{1000, 0, 1920, 1080};
    }
    bool has_ended() const override { return m_c->video_ended.load(); }

private:
    std::shared_ptr<CaptureControl> m_c;
};

class FakeInput final : public capture::InputSource {
public:
    explicit FakeInput(std::shared_ptr<CaptureControl> c) : m_c(std::move(c)) {}
    Result<void, capture::CaptureError> start(capture::SharedClock, capture::EventSink sink) override {
        if (m_c->input_start_failure) return fail(*m_c->input_start_failure);
        capture::InputEvent typed;
        typed.kind = capture::KeyDown{"65", std::string("a")};
        sink(typed);
        return {};
    }
    Result<void, capture::CaptureError> stop() override { return {}; }

private:
    std::shared_ptr<CaptureControl> m_c;
};

class FakeAudio final : public capture::AudioSource {
public:
    explicit FakeAudio(std::shared_ptr<CaptureControl> c) : m_c(std::move(c)) {}
    Result<void, capture::CaptureError> start(capture::SharedClock, const std::filesystem::path& output) override {
        std::ofstream(output, std::ios::binary) << m_c->audio_bytes;
        return {};
    }
    Result<capture::AudioInfo, capture::CaptureError> stop() override { return capture::AudioInfo{1000, 0, 48000, 1}; }
    std::optional<std::string> stream_failure() const override {
        if (!m_c->microphone_failed) return std::nullopt;
        return std::string("Connection terminated");
    }

private:
    std::shared_ptr<CaptureControl> m_c;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs SQL on the database beside the program's own connections (fixtures, failure triggers).
inline void exec_sql(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(db.u8string().c_str()), &handle), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << sql;
    sqlite3_free(message);
    sqlite3_close(handle);
}

inline std::string query_text(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(reinterpret_cast<const char*>(db.u8string().c_str()), &handle), SQLITE_OK);
    std::string out;
    sqlite3_exec(
        handle, sql.c_str(),
        [](void* into, int n, char** values, char**) {
            auto* text = static_cast<std::string*>(into);
            for (int i = 0; i < n; ++i) {
                if (!text->empty() && i == 0) *text += "\n";
                if (i > 0) *text += "|";
                *text += values[i] != nullptr ? values[i] : "NULL";
            }
            return 0;
        },
        &out, nullptr);
    sqlite3_close(handle);
    return out;
}

struct HarnessOptions {
    bool run_setup = true;
    std::optional<auth::TokenSet> stored_token;
    std::map<std::string, std::string> env;
    // The sign-in's browser "opens" but never comes back.
    bool browser_opens = false;
    // A profile stored before setup runs.
    std::optional<store::UserProfile> stored_profile;
    // The data folder, when the test gives one (a volume of its own); else one in the scratch folder.
    std::optional<std::filesystem::path> data_dir;
    // The desktop the commands find.
    system::DesktopSession desktop = system::DesktopSession::X11;
    // Changes the harness's setup parts last (real capture sources, a real upload worker).
    std::function<void(SetupParts&)> adjust_parts;
};

class AppHarness {
public:
    explicit AppHarness(HarnessOptions o = {}) : options(std::move(o)) {
        credential->text.reset();
        if (options.stored_token) credential->text = auth::to_json_text(*options.stored_token);
        data_dir = options.data_dir ? *options.data_dir : scratch.path() / "data" / "com.zelvane.vistrel";
        if (options.stored_profile) {
            std::filesystem::create_directories(data_dir);
            auto store = store::Store::open(data_dir / "vistrel.db");
            EXPECT_TRUE(store);
            EXPECT_TRUE(store->save_user_profile(*options.stored_profile));
        }

        DispatcherOptions dispatch;
        dispatch.launch_url = [this](const std::string& url) -> Result<void, std::string> {
            std::lock_guard lock(mutex);
            launched.push_back(url);
            return {};
        };
        dispatch.token_store = &token_store;
        dispatch.desktop_session = [this] { return options.desktop; };
        dispatch.login.token_store = &token_store;
        dispatch.login.open_url = [this](const std::string& url) -> Result<void, std::string> {
            if (!options.browser_opens) return fail(std::string("open browser: none in this test"));
            std::lock_guard lock(mutex);
            launched.push_back(url);
            return {};
        };
        dispatch.login.callback_wait = std::chrono::milliseconds(1500);

        auto backend = std::make_unique<shell::FakeBackend>();
        fake = backend.get();
        shell::Shell::Builder builder;
        builder.invoke_handler(make_invoke_handler(dispatch));
        if (options.run_setup) builder.setup([this](shell::AppHandle& app) { return setup_with(app, parts()); });
        shell = std::move(*builder.build(*config::build_app_context(config::embedded_assets()), std::move(backend)));
        auto started = fake->core()->start();
        EXPECT_TRUE(started) << (started ? "" : started.error());
        window = fake->window();
    }

    SetupParts parts() {
        SetupParts p;
        p.data_dir = [this]() -> Result<std::filesystem::path, std::string> { return data_dir; };
        p.screen_size = [] { return capture::ScreenSize{2560, 1440}; };
        p.capture = [this](const capture::ScreenSize&) {
            CaptureSources s;
            s.video = std::make_unique<FakeVideo>(control);
            s.input = std::make_unique<FakeInput>(control);
            s.a11y = std::make_unique<capture::NullSnapshotSource>();
            s.html = std::make_unique<capture::NullSnapshotSource>();
            s.audio = std::make_unique<FakeAudio>(control);
            return s;
        };
        p.load_token = [this] { return token_store.load(); };
        p.clear_token = [this] { return token_store.clear(); };
        p.env = [this](const char* name) -> std::optional<std::string> {
            auto it = options.env.find(name);
            if (it == options.env.end()) return std::nullopt;
            return it->second;
        };
        p.tune_recorder = [free_bytes = free_bytes](session::Recorder& r) {
            session::RecorderTimings fast;
            fast.a11y = session::PollerTiming{std::chrono::milliseconds(5), std::chrono::milliseconds(1)};
            fast.html = session::PollerTiming{std::chrono::milliseconds(5), std::chrono::milliseconds(1)};
            fast.watchdog = session::WatchdogTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(5)};
            r.with_timings(fast).with_free_space_query([free = free_bytes](const std::filesystem::path&) {
                return std::optional<std::uint64_t>(free->load());
            });
        };
        // No network threads: each start only records what it was given.
        p.spawn_upload_worker = [this](std::filesystem::path, std::string origin, upload::TokenProvider provider,
                                       ShutdownReceiver, UploadGate gate) -> Result<Thread, SpawnError> {
            worker_origin = origin;
            worker_token = provider;
            worker_sign_in_needed = std::move(gate.sign_in_needed);
            worker_signed_in_user = std::move(gate.signed_in_user);
            return fail(SpawnError{"no worker in this test"});
        };
        p.start_token_refresh = [this](std::string issuer, std::shared_ptr<auth::AccessTokenCache>, ShutdownReceiver,
                                       std::function<void()> on_sign_in_lost,
                                       auth::StoredProfileId stored_profile_id) -> Result<Thread, SpawnError> {
            refresh_issuer = issuer;
            refresh_sign_in_lost = std::move(on_sign_in_lost);
            refresh_profile_id = std::move(stored_profile_id);
            return fail(SpawnError{"no refresh in this test"});
        };
        if (options.adjust_parts) options.adjust_parts(p);
        return p;
    }

    std::shared_ptr<AppState> state() const { return shell->handle().state<AppState>(); }
    std::filesystem::path db() const { return data_dir / "vistrel.db"; }

    // One page call through the bridge; waits for its answer.
    std::pair<bool, ordered_json> call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        std::uint64_t ok = next++, err = next++;
        std::size_t before = window->deliveries().size();
        ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                            {"cmd", cmd},
                            {"args", std::move(args)},
                            {"callback", ok},
                            {"error", err}};
        window->page_message(dump(msg));
        fake->run_until([&] { return window->deliveries().size() > before; });
        auto d = window->deliveries();
        return {d.back().id == ok, d.back().payload};
    }
    // Sends a call without waiting; `answer` then gives its answer (ok, value) once it has come.
    std::uint64_t send(const std::string& cmd, ordered_json args = ordered_json::object()) {
        std::uint64_t ok = next++, err = next++;
        ordered_json msg = {{"key", fake->core()->bridge_key().text()},
                            {"cmd", cmd},
                            {"args", std::move(args)},
                            {"callback", ok},
                            {"error", err}};
        window->page_message(dump(msg));
        return ok;
    }
    std::optional<std::pair<bool, ordered_json>> answer(std::uint64_t ok_id) const {
        for (const auto& d : window->deliveries()) {
            if (d.id == ok_id) return std::make_pair(true, d.payload);
            if (d.id == ok_id + 1) return std::make_pair(false, d.payload);
        }
        return std::nullopt;
    }
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto [good, value] = call(cmd, std::move(args));
        EXPECT_TRUE(good) << cmd << ": " << dump(value);
        return value;
    }
    std::string error(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto [good, value] = call(cmd, std::move(args));
        EXPECT_FALSE(good) << cmd << ": " << dump(value);
        return value.is_string() ? value.get<std::string>() : dump(value);
    }

    HarnessOptions options;
    Scratch scratch;
    std::filesystem::path data_dir;
    std::shared_ptr<auth::testing::MemoryEntry> credential = std::make_shared<auth::testing::MemoryEntry>();
    auth::TokenStore token_store{
        [entry = credential]() -> Result<std::unique_ptr<auth::CredentialBackend>, auth::CredentialError> {
            return std::unique_ptr<auth::CredentialBackend>(std::make_unique<auth::testing::MemoryTextBackend>(entry));
        }};
    std::shared_ptr<CaptureControl> control = std::make_shared<CaptureControl>();
    // What the recorder is told is free on the sessions volume.
    std::shared_ptr<std::atomic<std::uint64_t>> free_bytes = std::make_shared<std::atomic<std::uint64_t>>(
        std::uint64_t{64} << 30);
    std::mutex mutex;
    std::vector<std::string> launched;
    std::optional<std::string> worker_origin;
    upload::TokenProvider worker_token;
    std::function<bool()> worker_sign_in_needed;
    std::function<std::optional<std::string>()> worker_signed_in_user;
    std::optional<std::string> refresh_issuer;
    std::function<void()> refresh_sign_in_lost;
    auth::StoredProfileId refresh_profile_id;
    shell::FakeBackend* fake = nullptr;
    std::unique_ptr<shell::Shell> shell;
    std::shared_ptr<shell::FakeWindow> window;
    std::uint64_t next = 1;
};

}  // namespace vx::app::testing
