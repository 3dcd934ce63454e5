#pragma once

// Where the session's line files go: a small seam over an open file, so tests can make writes
// fail on demand.

#include "common/result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vx::session {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes a prefix of `data` (at least one byte when `data` is not empty) and gives its length,
    // or fails with the system error's text.
    [[nodiscard]] virtual Result<std::size_t, std::string> write_some(std::string_view data) = 0;
    // Removes the last `bytes` bytes written, so a record that only partly reached the file can be
    // taken back; the next write goes where they began.
    [[nodiscard]] virtual Result<void, std::string> take_back(std::size_t bytes) = 0;
};

// Creates the file, or truncates it when it exists, for writing. The descriptor is not inherited
// by child processes (the encoder is started while these files are open).
[[nodiscard]] Result<std::unique_ptr<ByteSink>, std::string> create_file_sink(const std::filesystem::path& path);

// Writes `data` to a new file beside `target` and renames it over `target`, so a reader (or a
// crash) sees either the old content or the new, never a truncated file. A failure to create the
// temporary file or to rename it is kind Create; a failure while writing or syncing it is kind
// Write. The temporary file is removed on failure.
struct ReplaceError {
    enum class Kind { Create, Write } kind;
    std::string message;
};
[[nodiscard]] Result<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view data);

}  // namespace vx::session
