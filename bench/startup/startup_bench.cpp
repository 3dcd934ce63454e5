// Start-up and memory of the program, run by hand on a desktop:
//   scripts/lib/desktop-session build/bench/startup/vx_startup_bench [runs]
// Starts the program (the e2e harness build: the shipped program with a harness page) several
// times with a fresh data folder and reports the time from process start to AppState being
// registered and to the page's first painted frame; then, in one more run, the resident memory of
// the main process and of the web-view processes after start-up and after a 60 s recording.
// The backend and issuer point at a closed port on 127.0.0.1, so nothing leaves the machine.
#include "e2e/host_process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using vx::e2e::HostProcess;
using namespace std::chrono_literals;

struct Proc {
    int pid;
    int ppid;
    std::string name;
    long rss_kib;
};

std::vector<Proc> processes() {
    std::vector<Proc> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(e.path() / "status");
        Proc p{std::stoi(name), 0, "", 0};
        for (std::string line; std::getline(status, line);) {
            std::istringstream in(line);
            std::string key;
            in >> key;
            if (key == "Name:") in >> p.name;
            if (key == "PPid:") in >> p.ppid;
            if (key == "VmRSS:") in >> p.rss_kib;
        }
        out.push_back(p);
    }
    return out;
}

// The process and all its descendants.
std::vector<Proc> tree(int root) {
    auto all = processes();
    std::vector<Proc> out;
    std::vector<int> frontier = {root};
    while (!frontier.empty()) {
        int pid = frontier.back();
        frontier.pop_back();
        for (const auto& p : all) {
            if (p.pid == pid) out.push_back(p);
            if (p.ppid == pid) frontier.push_back(p.pid);
        }
    }
    return out;
}

void print_memory(const char* when, int root) {
    long web = 0, helpers = 0;
    std::string detail;
    for (const auto& p : tree(root)) {
        if (p.pid == root) {
            std::cout << fmt::format("  {}: main process {:.1f} MiB", when, p.rss_kib / 1024.0);
        } else if (p.name.rfind("WebKit", 0) == 0) {
            web += p.rss_kib;
            detail += fmt::format(" {} {:.1f}", p.name, p.rss_kib / 1024.0);
        } else {
            helpers += p.rss_kib;
            detail += fmt::format(" [{} {:.1f}]", p.name, p.rss_kib / 1024.0);
        }
    }
    std::cout << fmt::format(", web-view processes {:.1f} MiB (MiB:{}), other children {:.1f} MiB\n", web / 1024.0,
                             detail, helpers / 1024.0);
}

double ms_between(HostProcess::Clock::time_point a, HostProcess::Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::map<std::string, std::optional<std::string>> environment(const fs::path& dir) {
    return {{"XDG_DATA_HOME", (dir / "data").string()},
            {"VX_BACKEND_URL", "http://127.0.0.1:9"},
            {"VX_ZELVANE_ISSUER", "http://127.0.0.1:9"},
            {"VX_BACKEND_TOKEN", std::nullopt}};
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::cerr << "no display: run it under scripts/lib/desktop-session\n";
        return 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/vx-startup-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;

    std::vector<double> registered, painted;
    for (int i = 0; i < runs; ++i) {
        fs::remove_all(dir / "data");
        HostProcess host(VX_E2E_HOST, dir / "program.log", environment(dir));
        if (!host.ready() || !host.events.count("state_registered") || !host.wait_event("first_paint")) {
            std::cerr << "run " << i << ": the program did not come up; see " << dir / "program.log"
                      << "\n";
            return 1;
        }
        registered.push_back(ms_between(host.started_at, host.events["state_registered"]));
        painted.push_back(ms_between(host.started_at, host.events["first_paint"]));
        host.call("close_window");
        host.wait_exit(10s);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::cout << fmt::format("start-up over {} runs (fresh data folder each), median [min, max]:\n", runs);
    std::cout << fmt::format("  process start -> AppState registered: {:.0f} ms [{:.0f}, {:.0f}]\n", median(registered),
                             *std::min_element(registered.begin(), registered.end()),
                             *std::max_element(registered.begin(), registered.end()));
    std::cout << fmt::format("  process start -> first paint:         {:.0f} ms [{:.0f}, {:.0f}]\n", median(painted),
                             *std::min_element(painted.begin(), painted.end()),
                             *std::max_element(painted.begin(), painted.end()));

    fs::remove_all(dir / "data");
    HostProcess host(VX_E2E_HOST, dir / "program.log", environment(dir));
    if (!host.ready()) return 1;
    std::this_thread::sleep_for(2s);
    std::cout << "resident memory:\n";
    print_memory("after start-up", host.pid());
    auto started = host.call("start_recording", {{"name", "bench"}}, 30s);
    if (!started || !started->first) {
        std::cerr << "start_recording failed: " << (started ? vx::dump(started->second) : "no answer") << "\n";
        return 1;
    }
    std::this_thread::sleep_for(60s);
    print_memory("after 60 s recording", host.pid());
    host.call("stop_recording", vx::ordered_json::object(), 30s);
    print_memory("after stop", host.pid());
    host.call("close_window");
    host.wait_exit(10s);
    fs::remove_all(dir);
    return 0;
}
