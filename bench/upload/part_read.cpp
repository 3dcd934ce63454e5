// The part reads of bench/upload/run.sh's bound: the file read in parts exactly as one upload call
// of the worker reads them (its own reader and part buffer, parts one after another), timed.
//   vx_part_read FILE PART_BYTES     prints the seconds taken
#include "common/file_path.h"
#include "upload/part_reader.h"
#include "upload/plan.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vx_part_read FILE PART_BYTES\n");
        return 2;
    }
    const std::filesystem::path path = vx::path_from_utf8(argv[1]);
    const std::uint64_t part_bytes = std::stoull(argv[2]);
    std::error_code error;
    const std::uint64_t total = std::filesystem::file_size(path, error);
    if (error || part_bytes == 0) {
        std::fprintf(stderr, "vx_part_read: cannot size %s\n", argv[1]);
        return 1;
    }
    const auto parts = vx::upload::plan_parts(total, part_bytes);
    const auto start = std::chrono::steady_clock::now();
    auto file = vx::open_unlinked_file(path);
    if (!file) {
        std::fprintf(stderr, "vx_part_read: %s\n", file.error().c_str());
        return 1;
    }
    vx::upload::PartReader reader(file->get());
    for (const auto& part : parts) {
        auto bytes = reader.read(part);
        if (!bytes) {
            std::fprintf(stderr, "vx_part_read: %s\n", bytes.error().text().c_str());
            return 1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print("{:.6f}\n", took.count());
    return 0;
}
