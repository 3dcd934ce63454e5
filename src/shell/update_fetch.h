#pragma once

// The updater's transfers, the manifest and the release: HTTPS only, each read up to a cap, and a
// transfer past its cap ends at once.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vx::shell {

struct HttpOptions {
    std::string ca_file;
    // A longer answer ends the transfer with an error as soon as it is known to be longer.
    std::uint64_t max_body_bytes = std::uint64_t{1} << 20;
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    std::function<void(std::size_t chunk)> on_chunk;
};
struct HttpResult {
    long status = 0;
    std::string body;
};
// A GET over HTTPS only, with connect and stall limits.
Result<HttpResult, std::string> https_get(const std::string& url, const HttpOptions& options);

}  // namespace vx::shell
