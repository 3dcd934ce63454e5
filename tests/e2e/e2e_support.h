#pragma once

// Small helpers the end-to-end tests share: files, digests, running a tool, waiting on a condition.

#include "common/json.h"
#include "e2e/host_process.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vx::e2e {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// Runs a program to its end and gives its standard output.
inline std::string run_capture(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    auto args = c_argv(argv);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fds[0]);
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    return out;
}

// Polls until `done` holds or the limit passes; false when it never held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(250)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The video time of the encoder's latest progress report in `sync_log` (a session's
// "video_sync.jsonl"), 0 before the first.
inline std::uint64_t last_video_ms(const std::filesystem::path& sync_log) {
    std::istringstream lines(read_file(sync_log));
    std::uint64_t video_ms = 0;
    for (std::string line; std::getline(lines, line);) {
        auto record = vx::parse_ordered_json(line);
        if (record && (*record)["video_ms"].is_number_unsigned()) video_ms = (*record)["video_ms"].get<std::uint64_t>();
    }
    return video_ms;
}

// Waits until the encoder of the recording in `session` has written video. A stop that comes
// before the first frames finds no readable video, and on a loaded machine they take seconds.
inline bool wait_for_video(const std::filesystem::path& session,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return wait_until([&] { return last_video_ms(session / "video_sync.jsonl") > 0; }, limit,
                      std::chrono::milliseconds(20));
}

// A port on 127.0.0.1 with nothing listening on it.
inline int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace vx::e2e
