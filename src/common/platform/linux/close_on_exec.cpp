#ifndef __linux__
#error "close-on-exec marking and closing are for Linux builds"
#endif

#include "common/platform/linux/close_on_exec.h"

#include "common/platform/linux/unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vx {
namespace {

// The record getdents64 fills in (linux_dirent64 of getdents(2)); glibc before 2.30 has no wrapper.
struct DirectoryEntry {
    std::uint64_t inode;
    std::int64_t next_offset;
    unsigned short record_bytes;
    unsigned char type;
    char name[1];
};

// A descriptor number spelled in decimal, or -1 for anything else ("." and "..").
int descriptor_named(const char* name) {
    if (*name == '\0') return -1;
    int fd = 0;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9' || fd > 100000000) return -1;
        fd = fd * 10 + (*name - '0');
    }
    return fd;
}

// Without /proc, every number a descriptor is likely to have.
constexpr int kDescriptorLimit = 65536;

// Runs `each` on every open descriptor from `first` up but the listing's own, as /proc/self/fd
// lists them, or on every number below kDescriptorLimit when /proc is not mounted. `each` answers
// whether it closed the descriptor: a close changes the listing under its reader, which then reads
// it again from the start, lest it pass over an entry. Returns 0, or the errno of a failed read of
// the listing (what was read before it has been run).
template <class Each>
int each_open_descriptor_from(int first, Each each) noexcept {
    const UniqueFd dir(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        for (int fd = first; fd < kDescriptorLimit; ++fd) each(fd);
        return 0;
    }
    // On the stack, not from readdir: the caller may be a child between fork and exec.
    alignas(DirectoryEntry) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        bool closed = false;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
            at += entry->record_bytes;
            const int fd = descriptor_named(entry->name);
            if (fd < first || fd == dir.get()) continue;
            if (each(fd)) closed = true;
        }
        if (closed && ::lseek(dir.get(), 0, SEEK_SET) != 0) return errno;
    }
}

// EBADF is a descriptor closed meanwhile by another thread: nothing left to mark.
int mark_one(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return errno == EBADF ? 0 : errno;
    if ((flags & FD_CLOEXEC) != 0) return 0;
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return errno == EBADF ? 0 : errno;
    return 0;
}

bool is_kept(int fd, const int* keep, int count) {
    for (int i = 0; i < count; ++i)
        if (keep[i] == fd) return true;
    return false;
}

// Closes `fd` unless it is kept; true when it closed it. The result of close goes unread: EBADF,
// EINTR and EIO all leave the descriptor released.
bool close_unless_kept(int fd, const int* keep, int count) {
    if (is_kept(fd, keep, count)) return false;
    UniqueFd(fd).reset();
    return true;
}

}  // namespace

int mark_each_close_on_exec_from(int first) noexcept {
    int failed = 0;
    const int listing = each_open_descriptor_from(first, [&failed](int fd) {
        if (const int error = mark_one(fd); error != 0 && failed == 0) failed = error;
        return false;
    });
    return listing != 0 ? listing : failed;
}

int mark_close_on_exec_from(int first) noexcept {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return 0;
    return mark_each_close_on_exec_from(first);
}

void close_each_but(const int* keep, int count) noexcept {
    const auto close_one = [keep, count](int fd) { return close_unless_kept(fd, keep, count); };
    if (each_open_descriptor_from(0, close_one) == 0) return;
    // The listing broke off: what it has not reached yet is closed by number.
    for (int fd = 0; fd < kDescriptorLimit; ++fd) close_one(fd);
}

void close_all_but(const int* keep, int count) noexcept {
    unsigned first = 0;
    bool closed = true;
    for (int i = 0; i < count && closed; ++i) {
        const auto fd = static_cast<unsigned>(keep[i]);
        if (fd > first) closed = ::syscall(SYS_close_range, first, fd - 1, 0u) == 0;
        first = fd + 1;
    }
    if (closed) closed = ::syscall(SYS_close_range, first, ~0u, 0u) == 0;
    // ENOSYS before Linux 5.9; the ranges closed before a failure are closed, the rest go one by one.
    if (!closed) close_each_but(keep, count);
}

}  // namespace vx
