#pragma once

// Arguments and file names of the stand-in tools as UTF-8, as the real ffmpeg and ffprobe take
// them: on Windows from the wide command line and through the wide file calls, since the narrow
// ones go through the ANSI code page, which cannot name every folder a user may have.

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

namespace vx_fake {

inline std::wstring widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::vector<std::string> utf8_args(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

inline std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

inline int rename_file(const std::string& from, const std::string& to) {
    return _wrename(widen(from).c_str(), widen(to).c_str());
}

}  // namespace vx_fake

#else

namespace vx_fake {

inline std::vector<std::string> utf8_args(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

inline std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

inline int rename_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }

}  // namespace vx_fake

#endif
