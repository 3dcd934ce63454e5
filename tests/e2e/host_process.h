#pragma once

// The harness program (e2e_host) as a child process: commands go to its standard input, answers
// and start-up events come back on its descriptor 3, its log lines go to a file. Used by the
// end-to-end tests and by bench/startup.

#include "common/json.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vx::e2e {

using namespace std::chrono_literals;

inline std::vector<char*> c_argv(std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (auto& a : argv) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// This process's environment changed by `env` (nothing = removed), colour off, as "KEY=value".
inline std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["NO_COLOR"] = "1";
    for (const auto& [k, v] : env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> envs;
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    return envs;
}

class HostProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `program` with the environment changed by `env` (nothing = removed) and waits for
    // the harness page to report that it runs.
    HostProcess(const std::string& program, const std::filesystem::path& log,
                const std::map<std::string, std::optional<std::string>>& env) {
        int in[2], report[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

        std::vector<std::string> envs = environment_with(env);
        auto envp = c_argv(envs);
        std::vector<std::string> argv = {program};
        auto args = c_argv(argv);
        started_at = Clock::now();
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(report[1]);
        m_in = in[1];
        m_report = report[0];
        while (auto line = read_report(60s)) {
            if (!line->contains("event")) continue;
            events[(*line)["event"].get<std::string>()] = Clock::now();
            if ((*line)["event"] == "ready") {
                m_ready = true;
                break;
            }
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0) ::close(m_in);
        if (m_report >= 0) ::close(m_report);
    }

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    // Sends one command through the page; (ok, answer) or nothing when no answer came in time.
    std::optional<std::pair<bool, ordered_json>> call(const std::string& cmd,
                                                      ordered_json args = ordered_json::object(),
                                                      std::chrono::milliseconds limit = 60s) {
        const int id = ++m_next;
        std::string line = dump(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}) + "\n";
        if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
        while (auto report = read_report(limit)) {
            if (report->value("id", 0) == id) return std::make_pair((*report)["ok"].get<bool>(), (*report)["value"]);
        }
        return std::nullopt;
    }

    // Waits for a start-up event that may come after "ready"; false when it did not come in time.
    bool wait_event(const std::string& name, std::chrono::milliseconds limit = 30s) {
        while (!events.count(name)) {
            auto line = read_report(limit);
            if (!line) return false;
            if (line->contains("event")) events[(*line)["event"].get<std::string>()] = Clock::now();
        }
        return true;
    }

    // The exit status once the process has ended by itself, or nothing after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int raw = 0;
            if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    Clock::time_point started_at;
    // When each start-up event arrived.
    std::map<std::string, Clock::time_point> events;

private:
    std::optional<ordered_json> read_report(std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        for (;;) {
            auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                if (auto parsed = parse_ordered_json(line)) return parsed;
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || m_report < 0) return std::nullopt;
            pollfd p{m_report, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[65536];
            ssize_t n = ::read(m_report, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_report = -1;
    int m_next = 0;
    bool m_ready = false;
    std::string m_buffer;
};

}  // namespace vx::e2e
