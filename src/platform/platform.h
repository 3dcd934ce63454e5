#pragma once

// Small operating-system services shared by several modules. One implementation per OS under
// platform/linux and platform/windows.

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vx::platform {

struct PlatformError {
    std::string message;
};

// The per-user data folder of the program: $XDG_DATA_HOME (else $HOME/.local/share) on Linux,
// the roaming AppData folder on Windows, joined with the identifier. Not created here.
Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier);

// The folder holding the running executable.
Result<std::filesystem::path, PlatformError> executable_dir();

// Bytes available to this user on the volume holding `path`.
Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path);

// Hands the URL to the system's launcher (default browser) without waiting for the browser, which
// is started apart from the program: not its child, its output not on the program's terminal, and
// still running when the program ends.
Result<void, PlatformError> open_url(const std::string& url);

// "linux" or "windows": the session's `os`.
const char* os_name();

// The kind of desktop session the program runs in. Only X11 sessions can be recorded on Linux: on
// Wayland, X11 capture sees only the X clients (or nothing) and input from no one else.
enum class DesktopSession { Windows, X11, Wayland };

// The session kind from the two variables a Linux login sets: XDG_SESSION_TYPE names it when it
// says "x11" or "wayland"; otherwise a WAYLAND_DISPLAY that is set and not empty means Wayland.
DesktopSession desktop_session_from(const std::optional<std::string>& session_type,
                                    const std::optional<std::string>& wayland_display);

// The session this process runs in.
DesktopSession desktop_session();

struct FileLockError;

// A lock on one file, held by this process until the object goes or the process ends: the system
// drops it with the process, however it ends (a kill included). Child processes never inherit it.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return m_handle != kNone; }

private:
    friend Result<FileLock, FileLockError> lock_file(const std::filesystem::path& path);
    static constexpr std::intptr_t kNone = -1;
    explicit FileLock(std::intptr_t handle) : m_handle(handle) {}
    void release();
    // The descriptor (Linux) or the HANDLE (Windows).
    std::intptr_t m_handle = kNone;
};

struct FileLockError {
    // True when another process holds the lock; false for any other failure.
    bool held_elsewhere = false;
    // The holder's process id, as it wrote it into the file, when it could be read.
    std::optional<std::uint64_t> holder_pid;
    std::string message;
};

// Takes the lock on `path` (created when missing) without waiting, and writes this process's id
// into the file for a later copy to read.
Result<FileLock, FileLockError> lock_file(const std::filesystem::path& path);

// The process id a lock file's text names: decimal digits, then nothing but white space.
std::optional<std::uint64_t> lock_holder_from(std::string_view text);

// Asks the desktop to bring the top-level window of process `pid` to the front (restored from a
// minimised state and focused) where the system allows it. False when no window of it was found.
bool bring_window_forward(std::uint64_t pid);

// The address of the system's settings page for one permission ("screen", "accessibility",
// "microphone"), or nothing when this system has none to open (Linux asks for no permission).
std::optional<std::string> permission_settings_address(const std::string& anchor);

}  // namespace vx::platform
