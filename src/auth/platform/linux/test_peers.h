#pragma once

// Test peers of the sign-in tests on Linux: the Node issuer (tests/peers/issuer) as a child
// process, the curl stand-in for the browser, and a lock that keeps tests which use the one real
// Secret Service entry from running at the same time.

#include "auth/browser_login.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vx::auth::testing {

inline std::filesystem::path issuer_peer_dir() { return std::filesystem::path(VX_SOURCE_DIR) / "tests/peers/issuer"; }

// A child process started from an argument vector (no shell); killed and reaped when dropped.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Starts the program; its standard output comes back through stdout_pipe() when asked for.
    bool start(const std::vector<std::string>& argv, bool capture_stdout) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (capture_stdout) {
            if (::pipe2(fds, O_CLOEXEC) != 0) return false;
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        }
        int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (capture_stdout) {
            ::close(fds[1]);
            m_stdout = ::fdopen(fds[0], "r");
        }
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }

    // The next line of the child's standard output, without its line end; nothing at its end.
    std::optional<std::string> read_line() {
        if (m_stdout == nullptr) return std::nullopt;
        char buffer[8192];
        if (std::fgets(buffer, sizeof buffer, m_stdout) == nullptr) return std::nullopt;
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }

    // Waits for the child to end by itself.
    int wait() {
        if (m_pid <= 0) return -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_stdout != nullptr) {
            std::fclose(m_stdout);
            m_stdout = nullptr;
        }
    }

private:
    pid_t m_pid = -1;
    std::FILE* m_stdout = nullptr;
};

// oidc-provider on 127.0.0.1 at a free port, configured as the program's sign-in server.
class IssuerPeer {
public:
    // `access_token_ttl` short (below 300 s) makes every fresh set due for renewal at once.
    explicit IssuerPeer(int access_token_ttl = 3600) {
        if (!std::filesystem::exists(issuer_peer_dir() / "node_modules/oidc-provider")) {
            m_problem = "tests/peers/issuer has no node_modules; run scripts/setup";
            return;
        }
        ::setenv("ACCESS_TOKEN_TTL", std::to_string(access_token_ttl).c_str(), 1);
        ::setenv("ISSUER_PORT", "0", 1);
        if (!m_child.start({"node", (issuer_peer_dir() / "issuer.mjs").string()}, true)) {
            m_problem = "could not start node";
            return;
        }
        while (auto line = m_child.read_line()) {
            if (line->rfind("ready ", 0) == 0) {
                m_origin = line->substr(6);
                break;
            }
        }
        if (m_origin.empty()) m_problem = "the issuer did not report ready";
    }

    bool ready() const { return !m_origin.empty(); }
    const std::string& problem() const { return m_problem; }
    const std::string& origin() const { return m_origin; }

private:
    Child m_child;
    std::string m_origin;
    std::string m_problem;
};

// Opens the authorization URL the way a browser would, in a separate process: curl follows the
// redirects (scripted login and consent) to the loopback callback.
class FakeBrowser {
public:
    // `script` under tests/peers/issuer: the curl stand-in, or headless-chromium.sh.
    explicit FakeBrowser(std::string script = "fake-browser.sh") : m_script(std::move(script)) {}

    UrlOpener opener() {
        return [this](const std::string& url) -> Result<void, std::string> {
            std::lock_guard<std::mutex> lock(m_mutex);
            opened.push_back(url);
            auto child = std::make_unique<Child>();
            if (!child->start({(issuer_peer_dir() / m_script).string(), url}, false))
                return fail(std::string("could not start the fake browser"));
            m_children.push_back(std::move(child));
            return {};
        };
    }
    ~FakeBrowser() {
        for (auto& child : m_children) child->wait();
    }

    std::vector<std::string> opened;

private:
    std::string m_script;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Child>> m_children;
};

// Held by every test that touches the real Secret Service entry, across processes.
class KeyringLock {
public:
    KeyringLock() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string path = std::string(runtime != nullptr ? runtime : "/tmp") + "/vx-auth-keyring.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    KeyringLock(const KeyringLock&) = delete;
    KeyringLock& operator=(const KeyringLock&) = delete;
    ~KeyringLock() {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd = -1;
};

// The output of a program run to its end (for secret-tool).
inline std::string run_and_read(const std::vector<std::string>& argv) {
    Child child;
    if (!child.start(argv, true)) return {};
    std::string out;
    while (auto line = child.read_line()) out += *line;
    child.wait();
    return out;
}

}  // namespace vx::auth::testing
