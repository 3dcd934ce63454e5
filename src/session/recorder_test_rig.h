#pragma once

// A Recorder over fake capture sources, a real SQLite store file and a real sessions folder. The
// fakes write small real files where the real sources would, and report what the Recorder asked
// of them in one shared call log.

#include "session/recorder.h"
#include "session/session_files.h"
#include "session/test_support.h"

#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>

namespace vx::session::testing {

using capture::CaptureError;

struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

struct VideoProbe {
    bool running = false;
    std::deque<CaptureError> start_failures;
    std::deque<CaptureError> stop_failures;
    capture::VideoInfo info{4321, 120, 1280, 720};
    std::function<void(const std::filesystem::path&)> on_start;
    // The encoder ended by itself: as the real source, the stop that finds it gone fails with its
    // last lines, and the one after it reads the file.
    std::atomic<bool> ended{false};
    bool left_to_probe = false;
};

class FakeVideo final : public capture::VideoSource {
public:
    FakeVideo(std::shared_ptr<CallLog> log, std::shared_ptr<VideoProbe> probe)
        : m_log(std::move(log)), m_probe(std::move(probe)) {}
    ~FakeVideo() override { m_log->add("video.destroyed"); }
    Result<void, CaptureError> start(const std::filesystem::path& output, capture::SharedClock) override {
        m_log->add("video.start");
        if (!m_probe->start_failures.empty()) return fail(pop(m_probe->start_failures));
        std::ofstream(output) << "fake video";
        m_probe->running = true;
        if (m_probe->on_start) m_probe->on_start(output);
        return {};
    }
    Result<capture::VideoInfo, CaptureError> stop() override {
        m_log->add("video.stop");
        const bool was_running = std::exchange(m_probe->running, false);
        if (was_running && m_probe->ended) {
            m_probe->left_to_probe = true;
            return fail(CaptureError::unavailable("screen capture stopped early \u2014 ffmpeg: frame=  148 fps= 30"));
        }
        const bool probe_now = std::exchange(m_probe->left_to_probe, false);
        if (!m_probe->stop_failures.empty()) return fail(pop(m_probe->stop_failures));
        if (probe_now) return m_probe->info;
        if (!was_running) return fail(CaptureError::unavailable("video stop() called without a prior start()"));
        return m_probe->info;
    }

    bool has_ended() const override { return m_probe->ended.load(); }

private:
    static CaptureError pop(std::deque<CaptureError>& q) {
        CaptureError e = q.front();
        q.pop_front();
        return e;
    }
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<VideoProbe> m_probe;
};

struct InputProbe {
    bool running = false;
    std::optional<CaptureError> start_failure;
    capture::EventSink sink;
    // Held while an event goes through the sink and while stop lets the sink go, as the real pump
    // ends its thread before it lets go: a stop on another thread (a low disk) never frees the
    // sink under an event.
    std::mutex sink_mutex;

    // Sends one event; false once the source is stopped (or before it starts).
    bool emit(const capture::InputEvent& event) {
        std::lock_guard lock(sink_mutex);
        if (!sink) return false;
        sink(event);
        return true;
    }
};

class FakeInput final : public capture::InputSource {
public:
    FakeInput(std::shared_ptr<CallLog> log, std::shared_ptr<InputProbe> probe)
        : m_log(std::move(log)), m_probe(std::move(probe)) {}
    Result<void, CaptureError> start(capture::SharedClock, capture::EventSink sink) override {
        m_log->add("input.start");
        if (m_probe->start_failure) return fail(*m_probe->start_failure);
        {
            std::lock_guard lock(m_probe->sink_mutex);
            m_probe->sink = std::move(sink);
        }
        m_probe->running = true;
        return {};
    }
    Result<void, CaptureError> stop() override {
        m_log->add("input.stop");
        // Like the real pump: the sink is let go once the last event is through.
        {
            std::lock_guard lock(m_probe->sink_mutex);
            m_probe->sink = nullptr;
        }
        if (!std::exchange(m_probe->running, false)) return fail(CaptureError::unavailable("input not started"));
        return {};
    }

private:
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<InputProbe> m_probe;
};

struct SnapshotProbe {
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
};

// Gives {"t_ms": <session clock>, "window_title": "Editor"} on every call.
class FakeSnapshots final : public capture::SnapshotSource {
public:
    explicit FakeSnapshots(std::shared_ptr<SnapshotProbe> probe) : m_probe(std::move(probe)) {}
    ~FakeSnapshots() override { m_probe->destroyed = true; }
    void set_clock(capture::SharedClock clock) override { m_clock = std::move(clock); }
    Result<std::optional<json>, CaptureError> snapshot() override {
        ++m_probe->calls;
        return std::optional<json>(json{{"window_title", "Editor"}, {"t_ms", m_clock ? m_clock->now_ms() : 0}});
    }

private:
    std::shared_ptr<SnapshotProbe> m_probe;
    capture::SharedClock m_clock;
};

struct AudioProbe {
    bool running = false;
    std::optional<CaptureError> start_failure;
    capture::AudioInfo info{4000, 35, 48000, 1};
    // The stream failed while capturing (read from the watchdog's thread).
    std::atomic<bool> stream_failed{false};
};

class FakeAudio final : public capture::AudioSource {
public:
    FakeAudio(std::shared_ptr<CallLog> log, std::shared_ptr<AudioProbe> probe)
        : m_log(std::move(log)), m_probe(std::move(probe)) {}
    Result<void, CaptureError> start(capture::SharedClock, const std::filesystem::path& output) override {
        m_log->add("audio.start");
        if (m_probe->start_failure) return fail(*m_probe->start_failure);
        std::ofstream(output) << "fLaC";
        m_probe->running = true;
        return {};
    }
    Result<capture::AudioInfo, CaptureError> stop() override {
        m_log->add("audio.stop");
        if (!std::exchange(m_probe->running, false)) return fail(CaptureError::unavailable("audio not started"));
        return m_probe->info;
    }
    std::optional<std::string> stream_failure() const override {
        if (!m_probe->stream_failed) return std::nullopt;
        return std::string("Connection terminated");
    }

private:
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<AudioProbe> m_probe;
};

// Makes row writes in chosen states fail, through a trigger on the real database.
class RowBlocker {
public:
    explicit RowBlocker(const std::filesystem::path& db) {
        EXPECT_EQ(sqlite3_open(reinterpret_cast<const char*>(db.u8string().c_str()), &m_db), SQLITE_OK);
        exec("CREATE TABLE IF NOT EXISTS refused_states (state TEXT NOT NULL)");
        exec(
            "CREATE TRIGGER IF NOT EXISTS refuse_rows BEFORE INSERT ON sessions "
            "WHEN NEW.state IN (SELECT state FROM refused_states) BEGIN SELECT RAISE(ABORT, 'row refused'); END");
    }
    ~RowBlocker() { sqlite3_close(m_db); }
    void refuse(const std::string& state) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db, "INSERT INTO refused_states (state) VALUES (?1)", -1, &statement, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(statement, 1, state.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    void allow_all() { exec("DELETE FROM refused_states"); }

private:
    void exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
    }
    sqlite3* m_db = nullptr;
};

enum class HtmlSlot { Null, Fake };

struct Rig {
    ScratchDir dir;
    std::filesystem::path root = dir.path() / "data" / "sessions";
    std::filesystem::path db = dir.path() / "vistrel.db";
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<VideoProbe> video = std::make_shared<VideoProbe>();
    std::shared_ptr<InputProbe> input = std::make_shared<InputProbe>();
    std::shared_ptr<SnapshotProbe> a11y = std::make_shared<SnapshotProbe>();
    // Polled only with HtmlSlot::Fake.
    std::shared_ptr<SnapshotProbe> html = std::make_shared<SnapshotProbe>();
    std::shared_ptr<AudioProbe> audio = std::make_shared<AudioProbe>();
    std::shared_ptr<std::optional<std::uint64_t>> free_bytes = std::make_shared<std::optional<std::uint64_t>>(
        std::uint64_t{100} << 30);
    std::optional<Recorder> recorder;
    std::optional<RowBlocker> rows_blocker;

    explicit Rig(HtmlSlot html = HtmlSlot::Null) {
        auto store = store::Store::open(db);
        EXPECT_TRUE(store) << (store ? "" : store.error().text());
        RecorderTimings fast;
        fast.a11y = PollerTiming{std::chrono::milliseconds(2), std::chrono::milliseconds(1)};
        fast.html = PollerTiming{std::chrono::milliseconds(3), std::chrono::milliseconds(1)};
        fast.watchdog = WatchdogTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(5)};
        std::unique_ptr<capture::SnapshotSource> html_source;
        if (html == HtmlSlot::Null) {
            html_source = std::make_unique<capture::NullSnapshotSource>();
        } else {
            html_source = std::make_unique<FakeSnapshots>(this->html);
        }
        recorder.emplace(Recorder(root, std::move(*store), std::make_unique<FakeVideo>(log, video),
                                  std::make_unique<FakeInput>(log, input))
                             .with_a11y(std::make_unique<FakeSnapshots>(a11y))
                             .with_html(std::move(html_source))
                             .with_audio(std::make_unique<FakeAudio>(log, audio))
                             .with_free_space_query([free = free_bytes](const std::filesystem::path&) { return *free; })
                             .with_timings(fast));
        rows_blocker.emplace(db);
    }

    Recorder& rec() { return *recorder; }

    static StartOptions options() {
        StartOptions options;
        options.name = "Write a letter";
        options.video = capture::VideoSettings{1920, 1080, 30, capture::ResolutionMode::P1080};
        options.screen = ScreenInfo{1920, 1080, 1};
        options.audio = true;
        options.a11y = true;
        options.html = true;
        options.os = store::Os::Linux;
        return options;
    }

    std::vector<store::SessionRow> rows() {
        auto other = store::Store::open(db);
        EXPECT_TRUE(other);
        auto listed = other->list_sessions();
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().text());
        return listed ? *listed : std::vector<store::SessionRow>{};
    }

    std::optional<store::SessionRow> row(const std::string& id) {
        for (auto& r : rows())
            if (r.id == id) return r;
        return std::nullopt;
    }

    std::filesystem::path session_dir(const std::string& id) const { return root / id; }

    std::vector<std::string> session_folders() const {
        std::vector<std::string> names;
        std::error_code ignored;
        if (!std::filesystem::exists(root)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(root, ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Waits (without a time goal) until the accessibility poller has taken `n` snapshots.
    void wait_for_snapshots(int n) const { wait_for(*a11y, n); }
    // The same for the HTML poller, which runs on its own thread and may be scheduled later.
    void wait_for_html_snapshots(int n) const { wait_for(*html, n); }
    static void wait_for(const SnapshotProbe& probe, int n) {
        for (int i = 0; i < 20000 && probe.calls < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void emit(const capture::InputEvent& event) { ASSERT_TRUE(input->emit(event)) << "input source not started"; }
};

inline json read_json(const std::filesystem::path& path) {
    auto parsed = parse_json(read_file(path));
    EXPECT_TRUE(parsed.has_value()) << path;
    return parsed.value_or(json());
}

}  // namespace vx::session::testing
