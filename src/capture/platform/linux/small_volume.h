#pragma once

// A size-limited file system of a test's own: a tmpfs mounted on a private folder, so a test can
// fill a real volume. Mounting needs root; `mounted()` is false (with the reason) otherwise.

#ifndef __linux__
#error "Linux only"
#endif

#include "common/system_error.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vx::capture::testing {

class SmallVolume {
public:
    explicit SmallVolume(std::uint64_t size_bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-volume-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            m_reason = SystemError::from_errno("mkdtemp", errno).text();
            return;
        }
        m_path = pattern;
        if (::geteuid() != 0) {
            m_reason = "mounting a size-limited tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_reason = SystemError::from_errno("mount tmpfs", errno).text();
            return;
        }
        m_mounted = true;
    }
    ~SmallVolume() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& reason() const { return m_reason; }
    const std::filesystem::path& path() const { return m_path; }

    std::uint64_t free_bytes() const {
        struct statvfs info {};
        if (::statvfs(m_path.c_str(), &info) != 0) return 0;
        return std::uint64_t{info.f_bavail} * info.f_frsize;
    }

    // Writes zeros into `name` until the volume has at most `leave_bytes` free (or is full).
    void fill(const std::string& name, std::uint64_t leave_bytes = 0) const {
        std::ofstream out(m_path / name, std::ios::binary | std::ios::app);
        const std::string chunk(4096, '\0');
        while (free_bytes() > leave_bytes && out.write(chunk.data(), chunk.size()) && out.flush()) {
        }
    }

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
    std::string m_reason;
};

}  // namespace vx::capture::testing
