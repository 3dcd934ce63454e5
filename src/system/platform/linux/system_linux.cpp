#include "system/desktop.h"
#include "system/file_lock.h"
#include "system/folders.h"

#include "common/env.h"
#include "common/platform/linux/unique_fd.h"
#include "common/system_error.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace vx::system {

Result<std::filesystem::path, PlatformError> data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return fail(PlatformError{"HOME, the variable that names your home folder, is not set"});
    if (home[0] != '/')
        return fail(PlatformError{"HOME, the variable that names your home folder, is \u201c" + std::string(home) +
                                  "\u201d, which is not a full path: one that begins with \u201c/\u201d"});
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

Result<std::uint64_t, PlatformError> free_disk_space(const std::filesystem::path& path) {
    std::error_code error;
    auto info = std::filesystem::space(path, error);
    if (error) return fail(PlatformError{error.message()});
    return static_cast<std::uint64_t>(info.available);
}

Result<std::filesystem::path, PlatformError> executable_dir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(PlatformError{"cannot read /proc/self/exe: " + error.message()});
    return exe.parent_path();
}

void FileLock::release() {
    if (m_handle == kNone) return;
    // Closing the only descriptor of the open file drops the lock.
    ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

bool out_of_file_entries(const std::filesystem::path& path) {
    struct statvfs info {};
    return ::statvfs(path.c_str(), &info) == 0 && info.f_files > 0 && info.f_favail == 0 && info.f_bavail > 0;
}

Result<FileLock, FileLockError> lock_file(const std::filesystem::path& path) {
    // Close-on-exec: a child (ffmpeg, a browser) must not keep the lock alive after this process.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int error = errno;
        return fail(
            FileLockError{false, std::nullopt,
                          "cannot open " + path.string() + ": " + SystemError::from_errno("open", error).message(),
                          std::error_code(error, std::generic_category())});
    }
    // flock belongs to the open file, not to the process's every descriptor of it, so nothing
    // else this process opens or closes on the file can drop it by accident.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        FileLockError refused{error == EWOULDBLOCK, std::nullopt, SystemError::from_errno("flock", error).message(),
                              std::error_code(error, std::generic_category())};
        if (refused.held_elsewhere) {
            char text[32] = {0};
            const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
            if (n > 0) refused.holder_pid = lock_holder_from(std::string_view(text, static_cast<std::size_t>(n)));
            refused.message = path.string() + " is locked by another process";
        } else {
            refused.message = "cannot lock " + path.string() + ": " + refused.message;
        }
        return fail(std::move(refused));
    }
    // A copy that gave up removes the file it made while still holding its lock; one that opened the
    // file meanwhile holds a lock on a file no longer there, and opens the new one instead.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 &&
        (::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev))
        return lock_file(path);
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The process id is only a hint for a later copy; a failure to write it leaves the lock held.
    if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
    return FileLock(fd.release());
}

namespace {

// One property of a window as 32-bit items (Xlib hands them over as longs).
std::vector<unsigned long> window_property(Display* display, Window window, Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &actual_format, &count,
                           &after, &data) == Success &&
        data != nullptr && actual_type == type && actual_format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
}

}  // namespace

// The window manager's list of client windows, each with the process id its client put on it,
// and an EWMH activation request for the first that belongs to `pid`; window managers that
// follow EWMH restore and focus the window.
bool bring_window_forward(std::uint64_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    bool found = false;
    for (unsigned long window : window_property(display, root, client_list, XA_WINDOW)) {
        auto owner = window_property(display, static_cast<Window>(window), wm_pid, XA_CARDINAL);
        if (owner.empty() || owner.front() != pid) continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = active;
        event.xclient.format = 32;
        // Source 2: asked for on the user's behalf (they just started the program again), which
        // focus-stealing prevention lets through.
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        found = true;
        break;
    }
    XSync(display, False);
    XCloseDisplay(display);
    return found;
}

const char* os_name() { return "linux"; }

DesktopSession desktop_session() {
    return desktop_session_from(env_var("XDG_SESSION_TYPE"), env_var("WAYLAND_DISPLAY"));
}

// An X11 desktop grants screen capture, input and accessibility to every program of the user, and
// the sound server has no per-program consent: there is no settings page to send anyone to.
std::optional<std::string> permission_settings_address(const std::string&) { return std::nullopt; }

}  // namespace vx::system
