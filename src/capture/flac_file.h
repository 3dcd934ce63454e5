#pragma once

// The file under the FLAC writer. Writes are unbuffered, so a write that fails is seen by the call
// that made it (a buffered stream reports it later, if at all), and the file can be cut back to
// the end of its last whole frame.

#include "capture/capture_error.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace vx::capture {

class FlacFile {
public:
    virtual ~FlacFile() = default;
    // Writes all of `bytes` at the current position. On failure part of them may be in the file.
    [[nodiscard]] virtual Result<void, CaptureError> write(std::string_view bytes) = 0;
    [[nodiscard]] virtual Result<void, CaptureError> seek(std::uint64_t offset) = 0;
    // Cuts the file to `size` bytes and puts the position there.
    [[nodiscard]] virtual Result<void, CaptureError> truncate(std::uint64_t size) = 0;
};

// Creates the file, or truncates an existing one, for writing. The handle is not inherited by
// child processes.
[[nodiscard]] Result<std::unique_ptr<FlacFile>, CaptureError> create_flac_file(const std::filesystem::path& path);

using FlacFileOpener = std::function<Result<std::unique_ptr<FlacFile>, CaptureError>(const std::filesystem::path&)>;

}  // namespace vx::capture
