#pragma once

// File names as the program keeps them (UTF-8 text in the store, in arguments and in logs) and as
// the system takes them. On Linux a path is its bytes, so the conversions keep every byte; on
// Windows a path is UTF-16, and a narrow path would go through the ANSI code page, which cannot
// name most of the letters a user's folder may hold ("José" in some code pages, "録画" in most).

#include "common/result.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vx {

// The path that the UTF-8 text names. Ill-formed UTF-8 becomes U+FFFD on Windows.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text; what cannot be represented (bytes that are not UTF-8 on Linux, an unpaired
// surrogate on Windows) becomes U+FFFD. Never throws.
std::string path_to_utf8(const std::filesystem::path& path);

// True when the path itself (not what it points to) is a symbolic link, or on Windows any reparse
// point (a junction, a mount point). False when it does not exist.
bool is_link(const std::filesystem::path& path);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file of a recording for reading in binary mode, refusing one that lies behind a link:
// the file itself a link, or the folder holding it a link, is an error, and so is anything but a
// regular file (a folder, a pipe, a device). The checks are made on what was opened, so a link put
// in place after an earlier check is still refused. The error is the text for the user.
Result<UniqueFile, std::string> open_unlinked_file(const std::filesystem::path& path);

// Moves the stream to `offset` bytes from the start of its file, past 2 GiB too (the Windows C
// runtime's plain fseek takes a 32-bit offset). False with errno set when the system refuses.
bool seek_file(std::FILE* file, std::uint64_t offset);

}  // namespace vx
