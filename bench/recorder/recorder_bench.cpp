// Measures what recording costs this process itself: CPU time (user + system, child processes
// excluded) over a window of recording with a steady stream of input events and both snapshot
// pollers on, against the same window not recording and recording without input; and the wall
// time of Recorder::start and Recorder::stop.
//
// The input and snapshot sources are stand-ins that cost next to nothing themselves, so the
// figures are the recorder's own share: event lines, the events file, the pollers' lines and the
// disk watchdog. With "real-video" the screen is recorded by ffmpeg (run it under
// scripts/lib/desktop-session); the encoder is a child process, so its CPU time is not counted,
// but the video source's own threads and its start and stop are.
//
// usage: vx_recorder_bench [seconds per window, default 30] [events per second, default 200] [real-video]

#include "capture/video_capture.h"
#include "session/recorder.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono;
using namespace vx;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

class IdleVideo final : public capture::VideoSource {
public:
    Result<void, capture::CaptureError> start(const std::filesystem::path& output, capture::SharedClock) override {
        std::ofstream(output) << "video";
        return {};
    }
    Result<capture::VideoInfo, capture::CaptureError> stop() override {
        return capture::VideoInfo{30000, 0, 1920, 1080};
    }
};

// Plays a steady stream of events into the sink from its own thread, as the input pump does.
class SteadyInput final : public capture::InputSource {
public:
    explicit SteadyInput(const std::atomic<int>* rate) : m_rate(rate) {}
    Result<void, capture::CaptureError> start(capture::SharedClock clock, capture::EventSink sink) override {
        m_stop = false;
        m_thread = std::thread([this, clock, sink = std::move(sink)] {
            const int rate = m_rate->load();
            if (rate <= 0) return;
            const auto period = nanoseconds(1'000'000'000 / rate);
            auto next = steady_clock::now();
            for (std::uint64_t n = 0; !m_stop.load(); ++n) {
                sink(make_event(n, clock->now_ms()));
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        return {};
    }
    Result<void, capture::CaptureError> stop() override {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return {};
    }

private:
    static capture::InputEvent make_event(std::uint64_t n, std::uint64_t t_ms) {
        capture::InputEvent event;
        event.t_ms = t_ms;
        event.context = capture::ForegroundInfo{"gedit", std::nullopt};
        const double x = static_cast<double>(n % 1920);
        const double y = static_cast<double>((n * 7) % 1080);
        if (n % 20 == 0) {
            event.target = capture::A11yElement{"button", "Save", std::nullopt, capture::A11yBounds{x, y, 80, 24}};
            event.kind = capture::MouseDown{x, y, x / 1920, y / 1080, capture::MouseButton::Left};
        } else if (n % 5 == 0) {
            event.kind = capture::KeyDown{"65", "a"};
        } else {
            event.kind = capture::MouseMove{x, y, x / 1920, y / 1080};
        }
        return event;
    }

    const std::atomic<int>* m_rate;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A window of 60 elements, about the size the accessibility walk gives for an editor window.
class TreeSnapshots final : public capture::SnapshotSource {
public:
    void set_clock(capture::SharedClock clock) override { m_clock = std::move(clock); }
    Result<std::optional<json>, capture::CaptureError> snapshot() override {
        json nodes = json::array();
        for (int i = 0; i < 60; ++i) {
            nodes.push_back(json{{"role", "push button"},
                                 {"name", "Item " + std::to_string(i)},
                                 {"path", "frame/panel/button[" + std::to_string(i) + "]"},
                                 {"bounds", json{{"x", 10.0 * i}, {"y", 20.0}, {"w", 80.0}, {"h", 24.0}}}});
        }
        return std::optional<json>(json{{"t_ms", m_clock->now_ms()}, {"window_title", "Untitled"}, {"nodes", nodes}});
    }

private:
    capture::SharedClock m_clock;
};

}  // namespace

int main(int argc, char** argv) {
    const int window_s = argc > 1 ? std::atoi(argv[1]) : 30;
    const int events_per_s = argc > 2 ? std::atoi(argv[2]) : 200;
    const bool real_video = argc > 3 && std::strcmp(argv[3], "real-video") == 0;

    const auto root = std::filesystem::temp_directory_path() / ("vx-recorder-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    auto store = store::Store::open(root / "vistrel.db");
    if (!store) {
        std::fprintf(stderr, "store: %s\n", store.error().text().c_str());
        return 1;
    }
    std::atomic<int> rate{0};
    std::unique_ptr<capture::VideoSource> video;
    if (real_video) {
        video = std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080);
    } else {
        video = std::make_unique<IdleVideo>();
    }
    session::Recorder recorder(root / "sessions", std::move(*store), std::move(video),
                               std::make_unique<SteadyInput>(&rate));
    recorder.with_a11y(std::make_unique<TreeSnapshots>()).with_html(std::make_unique<TreeSnapshots>());

    session::StartOptions options;
    options.name = "bench";
    options.video = capture::VideoSettings{1920, 1080, 30, capture::ResolutionMode::P1080};
    options.screen = session::ScreenInfo{1920, 1080, 1};
    options.a11y = true;
    options.html = true;

    auto measure_window = [&](const char* label, bool recording, int load) {
        rate = load;
        double start_ms = 0;
        double stop_ms = 0;
        if (recording) {
            const auto t0 = steady_clock::now();
            auto id = recorder.start(options);
            start_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
            if (!id) {
                std::fprintf(stderr, "start: %s\n", id.error().text().c_str());
                std::exit(1);
            }
        }
        const double cpu0 = cpu_seconds();
        std::this_thread::sleep_for(seconds(window_s));
        const double cpu = cpu_seconds() - cpu0;
        if (recording) {
            const auto t0 = steady_clock::now();
            auto stopped = recorder.stop();
            stop_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
            if (!stopped || !recorder.discard()) {
                std::fprintf(stderr, "stop failed: %s\n", stopped ? "discard" : stopped.error().text().c_str());
                std::exit(1);
            }
        }
        std::printf("%-40s cpu %7.3f s over %d s (%5.2f %% of one core)", label, cpu, window_s, 100.0 * cpu / window_s);
        if (recording) std::printf("  start %6.2f ms  stop %6.2f ms", start_ms, stop_ms);
        std::printf("\n");
    };

    measure_window("not recording", false, 0);
    measure_window("recording, no input, snapshots on", true, 0);
    char label[64];
    std::snprintf(label, sizeof label, "recording, %d events/s, snapshots on", events_per_s);
    measure_window(label, true, events_per_s);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
