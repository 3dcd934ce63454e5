#pragma once

// For tests: a new, empty folder of their own under the system's temporary folder, made the same
// way on Linux and Windows (mkdtemp is POSIX only).

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace vx::testing {

// "<temp>/<prefix>-<16 hex digits>"; empty when no folder could be made.
inline std::filesystem::path make_unique_temp_dir(std::string_view prefix) {
    std::random_device random;
    const auto root = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
        char digits[17];
        for (int i = 0; i < 16; ++i) digits[i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 0xf];
        digits[16] = '\0';
        auto path = root / (std::string(prefix) + "-" + digits);
        std::error_code error;
        // Creating the folder is the test for a clash: false means it was there already.
        if (std::filesystem::create_directory(path, error)) return path;
        if (error) break;
    }
    return {};
}

}  // namespace vx::testing
