#include "common/file_path.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"
#include "common/utf8.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace vx {

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

std::string quoted_path(const std::filesystem::path& path) { return "\"" + path_to_utf8(path) + "\""; }

struct CrtClose {
    void operator()(int fd) const { _close(fd); }
};

// A C runtime descriptor, closed (with the Win32 handle it took over) unless handed on.
class CrtDescriptor {
public:
    explicit CrtDescriptor(int fd) : m_fd(fd) {}
    ~CrtDescriptor() {
        if (m_fd >= 0) CrtClose{}(m_fd);
    }
    CrtDescriptor(const CrtDescriptor&) = delete;
    CrtDescriptor& operator=(const CrtDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // The descriptor has been handed to something that closes it (a stream).
    void disown() { m_fd = -1; }

private:
    int m_fd;
};

}  // namespace

Result<UniqueFile, std::string> open_unlinked_file(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
    if (is_link(folder)) return fail("refusing to read " + quoted_path(path) + ": its folder is a symbolic link");
    // The reparse point itself is opened, not its target, so that it can be recognised and refused.
    WinHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    if (!handle) return fail(SystemError::windows("CreateFileW", GetLastError()).message());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return fail(SystemError::windows("GetFileInformationByHandle", GetLastError()).message());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail("refusing to read " + quoted_path(path) + ": it is a symbolic link");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(handle.get()) != FILE_TYPE_DISK)
        return fail("refusing to read " + quoted_path(path) + ": not a regular file");
    CrtDescriptor fd(_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY));
    if (!fd) return fail(std::string("cannot open a descriptor for the file"));
    // The descriptor owns the handle now: closing it closes both.
    (void)handle.release();
    std::FILE* file = _fdopen(fd.get(), "rb");
    if (file == nullptr) {
        const int error = errno;
        return fail(SystemError::from_errno("_fdopen", error).text());
    }
    // The stream owns the descriptor now and closes it with itself.
    fd.disown();
    return UniqueFile(file);
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

}  // namespace vx
