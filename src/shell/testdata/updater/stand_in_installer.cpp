// A stand-in for the program's Windows installer in the updater's tests: run silently ("/S") it
// "installs" version 9.9.9 by writing that text to the file "version" of the folder named by
// VX_STAND_IN_INSTALL_DIR, together with the command line it was given ("arguments"). Without
// "/S" it does nothing and ends with status 2, as a real installer would wait for its window.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool write_file(const std::wstring& path, const std::string& text) {
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool silent = false;
    for (int i = 1; i < argc; ++i) silent = silent || std::wcscmp(argv[i], L"/S") == 0;
    if (!silent) return 2;
    wchar_t dir[32768];
    const DWORD n = GetEnvironmentVariableW(L"VX_STAND_IN_INSTALL_DIR", dir, 32768);
    if (n == 0 || n >= 32768) return 3;
    const std::wstring folder(dir, n);
    std::string arguments;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        arguments += (i > 1 ? " " : "") + arg;
    }
    // The version last, so a test that sees it sees the arguments too.
    if (!write_file(folder + L"\\arguments", arguments)) return 4;
    if (!write_file(folder + L"\\version.tmp", "9.9.9")) return 4;
    return MoveFileExW((folder + L"\\version.tmp").c_str(), (folder + L"\\version").c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 0
               : 4;
}
