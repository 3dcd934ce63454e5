// Test helper: holds the lock on a file until it is killed.
//   vx_lock_holder FILE     takes the lock, starts a copy of itself that only sleeps and is given
//                           every descriptor or handle that may be inherited, prints
//                           "locked <the sleeper's process id>" and sleeps
//   vx_lock_holder --sleep  sleeps for half a minute
#include "system/file_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::uint64_t start_sleeper(const char* self) {
#ifdef _WIN32
    (void)self;
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return 0;
    std::wstring command = L"\"" + std::wstring(path) + L"\" --sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Inheriting handles: any inheritable one goes along, as it would to a helper program.
    if (!CreateProcessW(path, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
#else
    // A process group of its own, so that killing the holder leaves it running.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string program = self, flag = "--sleep";
    char* argv[] = {program.data(), flag.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? static_cast<std::uint64_t>(pid) : 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
    }
    if (argc != 2) return 2;
    auto lock = vx::system::lock_file(argv[1]);
    if (!lock) {
        std::printf("refused %s\n", lock.error().message.c_str());
        return 1;
    }
    const std::uint64_t sleeper = start_sleeper(argv[0]);
    std::printf("locked %llu\n", static_cast<unsigned long long>(sleeper));
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
