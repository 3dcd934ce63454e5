// Input capture under load: events are injected through XTest as fast as the X server takes them
// for a while (10 s by default) by a child process, which also notes the server's time stamp of
// every key and button event through an XRecord context of its own. This process runs the input
// source and reports what reached the sink: events per second, events dropped, the delay from the
// server's time stamp to the sink for key and button events (the server stamps with the monotonic
// clock in milliseconds), and the CPU time of this process per 10,000 events.
//
// usage: scripts/lib/desktop-session build/bench/input/vx_input_bench [seconds [events per second]]
// (without a rate, as fast as the server takes them)

#include "capture/input_capture.h"
#include "common/child_process.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace vx::capture;

namespace {

std::uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// --- the injecting child -------------------------------------------------------------------

std::vector<std::uint32_t> g_server_times;  // key and button events, in server order

void on_record(XPointer, XRecordInterceptData* data) {
    if (data->category == XRecordFromServer && data->data != nullptr) {
        const auto* event = reinterpret_cast<const xEvent*>(data->data);
        const int type = event->u.u.type & 0x7f;
        if (type >= KeyPress && type <= ButtonRelease) g_server_times.push_back(event->u.keyButtonPointer.time);
    }
    XRecordFreeData(data);
}

int inject(double seconds, double rate, const char* out_path) {
    Display* control = XOpenDisplay(nullptr);
    Display* record_data = XOpenDisplay(nullptr);
    Display* injector = XOpenDisplay(nullptr);
    if (control == nullptr || record_data == nullptr || injector == nullptr) return 2;
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = ButtonRelease;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    XSync(control, False);
    std::atomic<bool> stop{false};
    std::thread listener([&] {
        XRecordEnableContext(record_data, context, on_record, nullptr);  // returns once disabled
    });

    // A plain window under the pointer catches the clicks, so no window manager menu opens.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window target = XCreateWindow(injector, DefaultRootWindow(injector), 0, 0, 1920, 1080, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(injector, target);
    XSync(injector, False);
    usleep(300000);

    const KeyCode key = XKeysymToKeycode(injector, XK_F12);
    std::uint64_t moves = 0, keys = 0, buttons = 0;
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    for (unsigned batch = 0; std::chrono::steady_clock::now() < end; ++batch) {
        if (rate > 0)
            std::this_thread::sleep_until(begin + std::chrono::duration<double>((moves + keys + buttons) / rate));
        for (int i = 0; i < 64; ++i) {
            const unsigned n = batch * 64 + i;
            XTestFakeMotionEvent(injector, -1, 100 + n % 1700, 100 + (n / 1700) % 800, CurrentTime);
            ++moves;
            if (i % 8 == 0) {
                XTestFakeKeyEvent(injector, key, True, CurrentTime);
                XTestFakeKeyEvent(injector, key, False, CurrentTime);
                keys += 2;
            }
            if (i % 16 == 4) {
                XTestFakeButtonEvent(injector, 1, True, CurrentTime);
                XTestFakeButtonEvent(injector, 1, False, CurrentTime);
                buttons += 2;
            }
        }
        // One round trip per batch paces the loop to what the server takes.
        XSync(injector, False);
    }
    usleep(500000);
    XRecordDisableContext(control, context);
    XSync(control, False);
    listener.join();
    stop = true;
    std::ofstream out(out_path);
    out << moves << ' ' << keys << ' ' << buttons << ' ' << seconds << '\n';
    for (auto t : g_server_times) out << t << '\n';
    return 0;
}

// --- the measuring parent -------------------------------------------------------------------

struct Received {
    std::mutex mutex;
    std::uint64_t events = 0, moves = 0;
    std::vector<std::uint64_t> key_button_ms;  // receive time of each key and button event
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1,
                                       static_cast<std::size_t>(p / 100.0 * (values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--inject") return inject(std::atof(argv[2]), std::atof(argv[3]), argv[4]);
    const double seconds = argc >= 2 ? std::atof(argv[1]) : 10.0;
    const double rate = argc >= 3 ? std::atof(argv[2]) : 0.0;  // events per second; 0 = as fast as the server takes
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs an X display: run under scripts/lib/desktop-session\n");
        return 2;
    }
    Received received;
    InputCapture capture(1920, 1080);
    const double cpu_before = cpu_seconds();
    auto started = capture.start(SessionClock::start_new(), [&](InputEvent e) {
        const std::uint64_t now = monotonic_ms();
        std::lock_guard lock(received.mutex);
        ++received.events;
        if (std::holds_alternative<MouseMove>(e.kind)) {
            ++received.moves;
        } else if (!std::holds_alternative<Scroll>(e.kind)) {
            received.key_button_ms.push_back(now);
        }
    });
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().text().c_str());
        return 1;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    const std::string out_path = "/tmp/vx-input-bench." + std::to_string(getpid());
    auto child = vx::run_collecting(
        vx::ChildOptions{self, {"--inject", std::to_string(seconds), std::to_string(rate), out_path}});
    if (!child || child->exit_code != 0) {
        std::fprintf(stderr, "injector failed\n");
        return 1;
    }
    // Stopping delivers everything the server recorded before it.
    (void)capture.stop();
    const double cpu = cpu_seconds() - cpu_before;

    std::ifstream in(out_path);
    std::uint64_t moves = 0, keys = 0, buttons = 0;
    double duration = 0;
    in >> moves >> keys >> buttons >> duration;
    std::vector<std::uint32_t> server_times;
    for (std::uint32_t t; in >> t;) server_times.push_back(t);
    std::remove(out_path.c_str());

    std::vector<double> delays;
    const std::size_t matched = std::min(server_times.size(), received.key_button_ms.size());
    for (std::size_t i = 0; i < matched; ++i) {
        // The server's stamp is the monotonic clock in milliseconds, cut to 32 bits.
        const auto sink = static_cast<std::uint32_t>(received.key_button_ms[i]);
        delays.push_back(static_cast<double>(static_cast<std::int32_t>(sink - server_times[i])));
    }
    const std::uint64_t injected = moves + keys + buttons;
    std::printf("injected          %llu events in %.1f s (%.0f/s): %llu moves, %llu key, %llu button\n",
                static_cast<unsigned long long>(injected), duration, injected / duration,
                static_cast<unsigned long long>(moves), static_cast<unsigned long long>(keys),
                static_cast<unsigned long long>(buttons));
    std::printf("delivered         %llu events (%.0f/s), %llu key/button of %llu recorded by the server\n",
                static_cast<unsigned long long>(received.events), received.events / duration,
                static_cast<unsigned long long>(received.key_button_ms.size()),
                static_cast<unsigned long long>(server_times.size()));
    std::printf("dropped           coalesced moves %llu, lost key/button/scroll %llu\n",
                static_cast<unsigned long long>(capture.coalesced_count()),
                static_cast<unsigned long long>(capture.lost_count()));
    std::printf("delay stamp->sink p50 %.0f ms, p99 %.0f ms, max %.0f ms (key and button events, 1 ms resolution)\n",
                percentile(delays, 50), percentile(delays, 99), percentile(delays, 100));
    std::printf("cpu               %.3f s in this process, %.3f s per 10,000 delivered events\n", cpu,
                received.events ? cpu / received.events * 10000 : 0.0);
    return 0;
}
