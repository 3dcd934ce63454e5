// The worker's own work around each part's PUT, apart from the network: reading the part whole
// from a cached file into memory, and committing the part's row. One benchmark per way of doing
// the read, so each change to it shows its own cost:
//   worker_fresh_reader   the upload's own reader (upload/part_reader.h) and its buffer, a new one
//                         per job, as each upload call makes
//   worker_reused_reader  the same reader kept across jobs, so its buffer is reused
//   fresh_zero_filled     a new zero-filled heap buffer per part, a seek per part
//   reused_seek_each      one heap buffer per job (zero-filled once), a seek per part
//   reused_no_fill        one heap buffer per job never zero-filled, a seek only where the file is
//                         not already at the part
// and the commit of one part row through the store, in SQLite's default journal mode. Each read
// benchmark reads one job of eight 8 MiB parts per iteration; "part" is the time per part.
#include "common/file_path.h"
#include "common/testing/unique_temp_dir.h"
#include "store/store.h"
#include "upload/part_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPart = 8u << 20;
constexpr std::size_t kParts = 8;

struct Fixture {
    Fixture() : dir(vx::testing::make_unique_temp_dir("vx-part-bench")) {
        file = dir / "file.bin";
        std::vector<char> bytes(kPart * kParts);
        std::mt19937_64 random(1);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    std::filesystem::path file;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::FILE* open_unbuffered() {
    std::FILE* f = std::fopen(fixture().file.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("open");
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void read_into(std::FILE* f, char* data, std::size_t len) {
    std::size_t filled = 0;
    while (filled < len) {
        std::size_t n = std::fread(data + filled, 1, len - filled, f);
        if (n == 0) throw std::runtime_error("read");
        filled += n;
    }
}

void count_parts(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPart * kParts));
    state.counters["part"] = benchmark::Counter(static_cast<double>(state.iterations() * kParts),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<vx::upload::PlannedPart> job_parts() {
    std::vector<vx::upload::PlannedPart> parts;
    for (std::size_t i = 0; i < kParts; ++i) parts.push_back({i * kPart, kPart, static_cast<std::uint32_t>(i + 1)});
    return parts;
}

void read_job(vx::upload::PartReader& reader, const std::vector<vx::upload::PlannedPart>& parts) {
    for (const auto& part : parts) {
        auto bytes = reader.read(part);
        if (!bytes) throw std::runtime_error(bytes.error().text());
        benchmark::DoNotOptimize(bytes->data());
    }
}

void worker_fresh_reader(benchmark::State& state) {
    fixture();  // made (and its file cached) before the clock runs
    const auto parts = job_parts();
    for (auto _ : state) {
        auto file = vx::open_unlinked_file(fixture().file).value();
        vx::upload::PartReader reader(file.get());
        read_job(reader, parts);
    }
    count_parts(state);
}

void worker_reused_reader(benchmark::State& state) {
    fixture();
    const auto parts = job_parts();
    auto file = vx::open_unlinked_file(fixture().file).value();
    vx::upload::PartReader reader(file.get());
    for (auto _ : state) read_job(reader, parts);
    count_parts(state);
}

// One job per iteration: every part of the file, in order.
void fresh_zero_filled(benchmark::State& state) {
    for (auto _ : state) {
        std::FILE* f = open_unbuffered();
        for (std::size_t i = 0; i < kParts; ++i) {
            std::vector<char> buffer(kPart);
            fseeko(f, static_cast<off_t>(i * kPart), SEEK_SET);
            read_into(f, buffer.data(), kPart);
            benchmark::DoNotOptimize(buffer.data());
        }
        std::fclose(f);
    }
    count_parts(state);
}

void reused_seek_each(benchmark::State& state) {
    for (auto _ : state) {
        std::FILE* f = open_unbuffered();
        std::vector<char> buffer;
        for (std::size_t i = 0; i < kParts; ++i) {
            if (buffer.size() < kPart) buffer.resize(kPart);
            fseeko(f, static_cast<off_t>(i * kPart), SEEK_SET);
            read_into(f, buffer.data(), kPart);
            benchmark::DoNotOptimize(buffer.data());
        }
        std::fclose(f);
    }
    count_parts(state);
}

void reused_no_fill(benchmark::State& state) {
    for (auto _ : state) {
        std::FILE* f = open_unbuffered();
        std::unique_ptr<char[]> buffer(new char[kPart]);
        std::uint64_t position = 0;
        for (std::size_t i = 0; i < kParts; ++i) {
            if (position != i * kPart) fseeko(f, static_cast<off_t>(i * kPart), SEEK_SET);
            read_into(f, buffer.get(), kPart);
            position = (i + 1) * kPart;
            benchmark::DoNotOptimize(buffer.get());
        }
        std::fclose(f);
    }
    count_parts(state);
}

void part_commit(benchmark::State& state) {
    auto store = vx::store::Store::open(fixture().dir / "vistrel.db");
    if (!store) throw std::runtime_error(store.error().text());
    vx::store::NewUploadJob job{"s", "video.mp4", "k", fixture().file.string(), 1, static_cast<std::int64_t>(kPart)};
    const std::int64_t id = store->enqueue_upload_job(job, 0).value();
    std::uint32_t number = 0;
    for (auto _ : state) {
        auto recorded = store->record_part(id, ++number, "\"0123456789abcdef0123456789abcdef\"");
        if (!recorded) throw std::runtime_error(recorded.error().text());
    }
}

}  // namespace

BENCHMARK(worker_fresh_reader)->Name("part_read/worker_fresh_reader")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(worker_reused_reader)->Name("part_read/worker_reused_reader")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fresh_zero_filled)->Name("part_read/fresh_zero_filled")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reused_seek_each)->Name("part_read/reused_seek_each")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reused_no_fill)->Name("part_read/reused_no_fill")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(part_commit)->Name("part_commit/record_part")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
