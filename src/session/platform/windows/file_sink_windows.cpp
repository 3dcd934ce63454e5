#ifndef _WIN32
#error "Windows file sink built for another system"
#endif

#include "session/byte_sink.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"

#include <windows.h>

#include <cstdint>
#include <utility>

namespace vx::session {

namespace {

class FileSink final : public ByteSink {
public:
    explicit FileSink(WinHandle file) : m_file(std::move(file)) {}

    Result<std::size_t, std::string> write_some(std::string_view data) override {
        if (data.empty()) return std::size_t{0};
        const DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(m_file.get(), data.data(), chunk, &written, nullptr))
            return fail(SystemError::windows("WriteFile", ::GetLastError()).text());
        if (written == 0) return fail(SystemError::windows("WriteFile", ERROR_WRITE_FAULT).text());
        return static_cast<std::size_t>(written);
    }

    Result<void, std::string> take_back(std::size_t bytes) override {
        LARGE_INTEGER zero{};
        LARGE_INTEGER end{};
        if (!::SetFilePointerEx(m_file.get(), zero, &end, FILE_CURRENT))
            return fail(SystemError::windows("SetFilePointerEx", ::GetLastError()).text());
        // A cut before the start of the file is a position SetFilePointerEx would refuse.
        if (static_cast<std::uint64_t>(end.QuadPart) < bytes)
            return fail(SystemError::windows("SetFilePointerEx", ERROR_INVALID_PARAMETER).text());
        LARGE_INTEGER cut{};
        cut.QuadPart = end.QuadPart - static_cast<LONGLONG>(bytes);
        if (!::SetFilePointerEx(m_file.get(), cut, nullptr, FILE_BEGIN))
            return fail(SystemError::windows("SetFilePointerEx", ::GetLastError()).text());
        if (!::SetEndOfFile(m_file.get())) return fail(SystemError::windows("SetEndOfFile", ::GetLastError()).text());
        return {};
    }

    HANDLE handle() const { return m_file.get(); }

private:
    WinHandle m_file;
};

// Shared for read, write and delete, so a reader (or the user's file manager) can open or remove
// the file while a recording holds it. Without security attributes the handle is not inherited
// by child processes such as the encoder.
WinHandle open_for_writing(const std::filesystem::path& path) {
    return WinHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Result<std::unique_ptr<ByteSink>, std::string> create_file_sink(const std::filesystem::path& path) {
    WinHandle file = open_for_writing(path);
    if (!file.valid()) return fail(SystemError::windows("CreateFileW", ::GetLastError()).text());
    return std::unique_ptr<ByteSink>(std::make_unique<FileSink>(std::move(file)));
}

Result<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view data) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    WinHandle file = open_for_writing(temporary);
    if (!file.valid())
        return fail(
            ReplaceError{ReplaceError::Kind::Create, SystemError::windows("CreateFileW", ::GetLastError()).text()});
    {
        FileSink sink(std::move(file));
        std::string_view rest = data;
        while (!rest.empty()) {
            auto written = sink.write_some(rest);
            if (!written) {
                ::DeleteFileW(temporary.c_str());
                return fail(ReplaceError{ReplaceError::Kind::Write, written.error()});
            }
            rest.remove_prefix(*written);
        }
        // The data must be on disk before the move makes it the file's content.
        if (!::FlushFileBuffers(sink.handle())) {
            const DWORD code = ::GetLastError();
            ::DeleteFileW(temporary.c_str());
            return fail(ReplaceError{ReplaceError::Kind::Write, SystemError::windows("FlushFileBuffers", code).text()});
        }
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return fail(ReplaceError{ReplaceError::Kind::Create, SystemError::windows("MoveFileExW", code).text()});
    }
    return {};
}

}  // namespace vx::session
