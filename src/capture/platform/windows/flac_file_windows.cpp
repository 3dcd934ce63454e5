#ifndef _WIN32
#error "Windows FLAC file built for another system"
#endif

#include "capture/flac_file.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"

#include <system_error>
#include <windows.h>

namespace vx::capture {

namespace {

// What `call` left in GetLastError, named after it.
CaptureError last_error(const char* call) {
    return CaptureError::io(SystemError::windows(call, GetLastError()).text());
}

class WinFlacFile final : public FlacFile {
public:
    explicit WinFlacFile(WinHandle handle) : m_handle(std::move(handle)) {}

    Result<void, CaptureError> write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
            DWORD written = 0;
            if (!WriteFile(m_handle.get(), bytes.data(), chunk, &written, nullptr))
                return fail(last_error("WriteFile"));
            if (written == 0) return fail(CaptureError::io(std::make_error_code(std::errc::io_error)));
            bytes.remove_prefix(written);
        }
        return {};
    }

    Result<void, CaptureError> seek(std::uint64_t offset) override {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(m_handle.get(), to, nullptr, FILE_BEGIN)) return fail(last_error("SetFilePointerEx"));
        return {};
    }

    Result<void, CaptureError> truncate(std::uint64_t size) override {
        VX_TRY_VOID(seek(size));
        if (!SetEndOfFile(m_handle.get())) return fail(last_error("SetEndOfFile"));
        return {};
    }

private:
    WinHandle m_handle;
};

}  // namespace

Result<std::unique_ptr<FlacFile>, CaptureError> create_flac_file(const std::filesystem::path& path) {
    // Not inheritable (no security attributes), readable by others while it is written.
    HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(last_error("CreateFileW"));
    return std::unique_ptr<FlacFile>(std::make_unique<WinFlacFile>(WinHandle(handle)));
}

}  // namespace vx::capture
