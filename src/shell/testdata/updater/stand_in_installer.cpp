// A stand-in for the program's Windows installer in the updater's tests: run silently ("/S") it
// "installs" version 9.9.9 by writing that text to the file "version" of the folder named by
// VX_STAND_IN_INSTALL_DIR, together with the command line it was given ("arguments"); with
// "/RELAUNCH" it then puts a copy of itself there as "vistrel.exe", the installed program, and
// starts it. Started under that name it is the new program: it writes its own path to the file
// "started" beside it and ends. Without "/S" it does nothing and ends with status 2, as a real
// installer would wait for its window.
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

// Written beside itself under another name, then renamed, so a reader sees all of it or nothing.
bool publish(const std::wstring& path, const std::string& text) {
    return write_file(path + L".tmp", text) &&
           MoveFileExW((path + L".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring own_path() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    return std::wstring(path, n < 32768 ? n : 0);
}

// The installed program: tells that it started, and where from.
int run_as_program(const std::wstring& self) {
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
    return publish(folder + L"\\started", utf8(self.c_str())) ? 0 : 4;
}

bool start_program(const std::wstring& folder) {
    const std::wstring program = folder + L"\\vistrel.exe";
    if (!CopyFileW(own_path().c_str(), program.c_str(), FALSE)) return false;
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring self = own_path();
    const std::size_t name = self.find_last_of(L'\\');
    if (name != std::wstring::npos && _wcsicmp(self.c_str() + name + 1, L"vistrel.exe") == 0)
        return run_as_program(self);
    bool silent = false, relaunch = false;
    for (int i = 1; i < argc; ++i) {
        silent = silent || std::wcscmp(argv[i], L"/S") == 0;
        relaunch = relaunch || std::wcscmp(argv[i], L"/RELAUNCH") == 0;
    }
    if (!silent) return 2;
    wchar_t dir[32768];
    const DWORD n = GetEnvironmentVariableW(L"VX_STAND_IN_INSTALL_DIR", dir, 32768);
    if (n == 0 || n >= 32768) return 3;
    const std::wstring folder(dir, n);
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + utf8(argv[i]);
    // The version after the arguments, so a test that sees it sees the arguments too.
    if (!write_file(folder + L"\\arguments", arguments) || !publish(folder + L"\\version", "9.9.9")) return 4;
    if (relaunch && !start_program(folder)) return 5;
    return 0;
}
