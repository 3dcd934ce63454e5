#ifndef __linux__
#error "close-on-exec marking is for Linux builds"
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

// EBADF is a descriptor closed meanwhile by another thread: nothing left to mark.
int mark_one(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return errno == EBADF ? 0 : errno;
    if ((flags & FD_CLOEXEC) != 0) return 0;
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return errno == EBADF ? 0 : errno;
    return 0;
}

}  // namespace

int mark_each_close_on_exec_from(int first) noexcept {
    int failed = 0;
    const UniqueFd dir(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        for (int fd = first; fd < 65536; ++fd)
            if (const int error = mark_one(fd); error != 0 && failed == 0) failed = error;
        return failed;
    }
    // On the stack, not from readdir: the caller may be a child between fork and exec.
    alignas(DirectoryEntry) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failed = errno;
            break;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
            at += entry->record_bytes;
            const int fd = descriptor_named(entry->name);
            if (fd < first || fd == dir.get()) continue;
            if (const int error = mark_one(fd); error != 0 && failed == 0) failed = error;
        }
    }
    return failed;
}

int mark_close_on_exec_from(int first) noexcept {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return 0;
    return mark_each_close_on_exec_from(first);
}

}  // namespace vx
