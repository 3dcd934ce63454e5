// The FLAC writer against the `flac` command-line encoder at matching settings (block size 4096,
// mid-side, LPC order 10, 15-bit coefficients, tukey(0.4), partition orders 0..4, no padding, no
// seek table) on the same 60 s of generated stereo audio at 48 kHz: time and output size.
//
// usage: vx_bench_flac_writer [runs]   (needs `flac` on the search path)

#include "capture/flac_writer.h"
#include "common/child_process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vx::capture::BlockQueue;
using vx::capture::SampleBlock;

constexpr std::uint32_t rate = 48'000;
constexpr std::uint16_t channels = 2;
constexpr std::size_t seconds = 60;
// 10 ms per delivered buffer, as a microphone hands them over.
constexpr std::size_t buffer_frames = 480;

// Speech-like: two drifting tones with an envelope, plus a little noise.
std::vector<std::int32_t> generate() {
    std::vector<std::int32_t> samples(std::size_t{rate} * seconds * channels);
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 300.0);
    const double pi = 3.141592653589793;
    for (std::size_t i = 0; i < samples.size() / channels; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * pi * 0.7 * t);
        const double voice = 9000 * envelope * std::sin(2 * pi * (220 + 30 * std::sin(t)) * t) +
                             3000 * std::sin(2 * pi * 1320 * t);
        for (std::uint16_t ch = 0; ch < channels; ++ch) {
            const double value = voice * (ch == 0 ? 1.0 : 0.8) + noise(random);
            samples[i * channels + ch] = static_cast<std::int32_t>(std::clamp(value, -32768.0, 32767.0));
        }
    }
    return samples;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = fs::temp_directory_path() / ("vx-bench-flac-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::vector<std::int32_t> samples = generate();

    // The writer: blocks through its queue, as the capture thread gives them.
    std::vector<double> writer_times;
    const fs::path ours = dir / "writer.flac";
    for (int run = 0; run < runs; ++run) {
        auto queue = std::make_shared<BlockQueue>(samples.size() / (buffer_frames * channels) + 1);
        for (std::size_t at = 0; at < samples.size(); at += buffer_frames * channels)
            (void)queue->try_push(SampleBlock(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                              samples.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                    samples.size(), at + buffer_frames * channels))));
        queue->close();
        const auto start = std::chrono::steady_clock::now();
        auto written = vx::capture::run_audio_writer(queue, ours, rate, channels);
        writer_times.push_back(seconds_since(start));
        if (!written) {
            std::fprintf(stderr, "writer failed: %s\n", written.error().text().c_str());
            return 1;
        }
    }

    // The command-line encoder on the same samples as raw 16-bit little-endian input.
    const fs::path raw = dir / "input.raw";
    {
        std::vector<std::int16_t> pcm(samples.begin(), samples.end());
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    const fs::path theirs = dir / "cli.flac";
    vx::ChildOptions cli;
    cli.program = "flac";
    cli.args = {"-f",
                "-s",
                "--force-raw-format",
                "--endian=little",
                "--sign=signed",
                "--channels=2",
                "--bps=16",
                "--sample-rate=48000",
                "-b",
                "4096",
                "-m",
                "-l",
                "10",
                "-q",
                "15",
                "-A",
                "tukey(0.4)",
                "-r",
                "0,4",
                "--no-padding",
                "--no-seektable",
                "-o",
                theirs.string(),
                raw.string()};
    std::vector<double> cli_times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = vx::run_collecting(cli);
        cli_times.push_back(seconds_since(start));
        if (!ran || ran->exit_code != 0) {
            std::fprintf(stderr, "flac failed: %s\n", ran ? ran->err.c_str() : ran.error().message.c_str());
            return 1;
        }
    }

    const double raw_bytes = static_cast<double>(samples.size() * 2);
    std::printf("60 s, 2 ch, 48 kHz, 16-bit (%.0f bytes raw), median of %d runs\n", raw_bytes, runs);
    std::printf("%-26s %10s %12s %8s\n", "encoder", "time (s)", "size (bytes)", "ratio");
    const auto row = [&](const char* name, double time, const fs::path& file) {
        const double size = static_cast<double>(fs::file_size(file));
        std::printf("%-26s %10.3f %12.0f %8.3f\n", name, time, size, size / raw_bytes);
    };
    row("FLAC writer (libFLAC)", median(writer_times), ours);
    row("flac command line", median(cli_times), theirs);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
