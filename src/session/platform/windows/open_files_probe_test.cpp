#ifndef _WIN32
#error "Windows back end"
#endif

#include "session/open_files_probe.h"

#include <windows.h>

#include <string>

namespace vx::session::testing {
namespace {

// Kernel handle values are multiples of four; a test process holds far fewer than this many.
constexpr std::uintptr_t kHighestHandle = 1 << 16;

struct OpenFile {
    std::filesystem::path path;
    bool inherited = false;
};

std::vector<OpenFile> open_files() {
    std::vector<OpenFile> files;
    for (std::uintptr_t value = 4; value < kHighestHandle; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!::GetHandleInformation(handle, &flags)) continue;
        if (::GetFileType(handle) != FILE_TYPE_DISK) continue;
        wchar_t buffer[MAX_PATH * 2];
        const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer, MAX_PATH * 2, FILE_NAME_NORMALIZED);
        if (length == 0 || length >= MAX_PATH * 2) continue;
        std::wstring text(buffer, length);
        if (text.rfind(L"\\\\?\\", 0) == 0) text.erase(0, 4);
        files.push_back(OpenFile{std::filesystem::path(text), (flags & HANDLE_FLAG_INHERIT) != 0});
    }
    return files;
}

std::wstring folded(const std::filesystem::path& path) {
    std::wstring text = std::filesystem::weakly_canonical(path).make_preferred().wstring();
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

std::vector<bool> open_descriptors(const std::filesystem::path& path) {
    std::vector<bool> kept_from_children;
    const std::wstring target = folded(path);
    for (const OpenFile& file : open_files())
        if (folded(file.path) == target) kept_from_children.push_back(!file.inherited);
    return kept_from_children;
}

std::size_t descriptors_under(const std::filesystem::path& folder) {
    std::size_t count = 0;
    const std::wstring prefix = folded(folder) + L"\\";
    for (const OpenFile& file : open_files())
        if (folded(file.path).rfind(prefix, 0) == 0) ++count;
    return count;
}

}  // namespace vx::session::testing
