#ifndef _WIN32
#error "Windows back end"
#endif

#include "shell/updater.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace vx::shell {
namespace {

std::string error_text(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// The whole buffer to a new file; false with the system's error code on failure.
DWORD write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD code = ERROR_SUCCESS;
    std::size_t done = 0;
    while (done < bytes.size() && code == ERROR_SUCCESS) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) code = ::GetLastError();
        done += written;
    }
    if (code == ERROR_SUCCESS && !::FlushFileBuffers(file)) code = ::GetLastError();
    ::CloseHandle(file);
    return code;
}

}  // namespace

// Windows keeps a running program's file open without delete sharing, so it cannot be replaced in
// place; it can be renamed, though. The old file moves aside to "<name>.old" (removed by the next
// update), the new one takes its name, and on failure the old one moves back.
Result<void, std::string> install_file(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temporary = target;
    temporary += ".update";
    std::filesystem::path aside = target;
    aside += ".old";
    ::DeleteFileW(temporary.c_str());
    if (DWORD code = write_new_file(temporary, bytes); code != ERROR_SUCCESS) {
        ::DeleteFileW(temporary.c_str());
        return fail("cannot write beside " + target.string() + ": " + error_text(code));
    }
    constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(temporary.c_str(), target.c_str(), kMove)) return {};
    DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
        ::DeleteFileW(aside.c_str());
        if (::MoveFileExW(target.c_str(), aside.c_str(), kMove)) {
            if (::MoveFileExW(temporary.c_str(), target.c_str(), kMove)) return {};
            code = ::GetLastError();
            ::MoveFileExW(aside.c_str(), target.c_str(), kMove);
        } else {
            code = ::GetLastError();
        }
    }
    ::DeleteFileW(temporary.c_str());
    return fail("cannot replace " + target.string() + ": " + error_text(code));
}

}  // namespace vx::shell
