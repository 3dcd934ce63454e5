#ifndef _WIN32
#error "Windows file sink built for another system"
#endif

#include "session/byte_sink.h"

#include <windows.h>

#include <cstdint>
#include <system_error>

namespace vx::session {

namespace {

std::string error_text(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

class FileSink final : public ByteSink {
public:
    explicit FileSink(HANDLE file) : m_file(file) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override { ::CloseHandle(m_file); }

    Result<std::size_t, std::string> write_some(std::string_view data) override {
        if (data.empty()) return std::size_t{0};
        const DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(m_file, data.data(), chunk, &written, nullptr)) return fail(error_text(::GetLastError()));
        if (written == 0) return fail(error_text(ERROR_WRITE_FAULT));
        return static_cast<std::size_t>(written);
    }

    Result<void, std::string> take_back(std::size_t bytes) override {
        LARGE_INTEGER zero{};
        LARGE_INTEGER end{};
        if (!::SetFilePointerEx(m_file, zero, &end, FILE_CURRENT)) return fail(error_text(::GetLastError()));
        if (static_cast<std::uint64_t>(end.QuadPart) < bytes) return fail(error_text(ERROR_INVALID_PARAMETER));
        LARGE_INTEGER cut{};
        cut.QuadPart = end.QuadPart - static_cast<LONGLONG>(bytes);
        if (!::SetFilePointerEx(m_file, cut, nullptr, FILE_BEGIN) || !::SetEndOfFile(m_file))
            return fail(error_text(::GetLastError()));
        return {};
    }

    HANDLE handle() const { return m_file; }

private:
    HANDLE m_file;
};

// Shared for read, write and delete, so a reader (or the user's file manager) can open or remove
// the file while a recording holds it. Without security attributes the handle is not inherited
// by child processes such as the encoder.
HANDLE open_for_writing(const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<std::unique_ptr<ByteSink>, std::string> create_file_sink(const std::filesystem::path& path) {
    HANDLE file = open_for_writing(path);
    if (file == INVALID_HANDLE_VALUE) return fail(error_text(::GetLastError()));
    return std::unique_ptr<ByteSink>(std::make_unique<FileSink>(file));
}

Result<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view data) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    HANDLE file = open_for_writing(temporary);
    if (file == INVALID_HANDLE_VALUE)
        return fail(ReplaceError{ReplaceError::Kind::Create, error_text(::GetLastError())});
    {
        FileSink sink(file);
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
            return fail(ReplaceError{ReplaceError::Kind::Write, error_text(code)});
        }
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return fail(ReplaceError{ReplaceError::Kind::Create, error_text(code)});
    }
    return {};
}

}  // namespace vx::session
