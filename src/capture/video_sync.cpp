#include "capture/video_sync.h"

#include "capture/ffmpeg_output.h"
#include "capture/line_splitter.h"
#include "common/utf8.h"

#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace vx::capture {

namespace {

std::optional<std::uint64_t> parse_out_time(std::string_view value) {
    std::string_view parts[3];
    std::size_t count = 0;
    for (;;) {
        const auto colon = value.find(':');
        if (count == 3) return std::nullopt;
        parts[count++] = value.substr(0, colon);
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    if (count != 3) return std::nullopt;
    const auto hours = parse_unsigned(trim_unicode_whitespace(parts[0]));
    const auto minutes = parse_unsigned(trim_unicode_whitespace(parts[1]));
    if (!hours || !minutes) return std::nullopt;
    const std::string seconds_text = trim_unicode_whitespace(parts[2]);
    const std::string_view seconds_view = seconds_text;
    const auto dot = seconds_view.find('.');
    const auto seconds = parse_unsigned(seconds_view.substr(0, dot));
    if (!seconds) return std::nullopt;
    std::uint64_t millis = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = seconds_view.substr(dot + 1, 3);
        std::uint64_t place = 100;
        for (char c : fraction) {
            if (c < '0' || c > '9') return std::nullopt;
            millis += static_cast<std::uint64_t>(c - '0') * place;
            place /= 10;
        }
    }
    // A time too large for the sum is no usable time.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    if (*hours > max / 3600 || *minutes > max / 60) return std::nullopt;
    const std::uint64_t h = *hours * 3600, m = *minutes * 60;
    if (*seconds > max - h || *seconds + h > max - m) return std::nullopt;
    const std::uint64_t total = *seconds + h + m;
    if (total > (max - millis) / 1000) return std::nullopt;
    return total * 1000 + millis;
}

}  // namespace

std::optional<std::uint64_t> parse_progress_time(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string key = trim_unicode_whitespace(line.substr(0, equals));
    const std::string value = trim_unicode_whitespace(line.substr(equals + 1));
    if (value.empty() || value == "N/A") return std::nullopt;
    if (key == "out_time_us" || key == "out_time_ms") {
        // Both keys carry microseconds.
        const auto micros = parse_unsigned(value);
        if (!micros) return std::nullopt;
        return *micros / 1000;
    }
    if (key == "out_time") return parse_out_time(value);
    return std::nullopt;
}

void write_video_sync(PipeReader progress, SharedClock clock, const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const bool writing = file.is_open();

    bool have_time = false;
    std::uint64_t last_time = 0;
    auto take_line = [&](const std::string& raw) {
        // A line that is not UTF-8 is skipped; the pipe keeps being drained.
        if (!is_valid_utf8(raw)) return;
        const std::string line = trim_unicode_whitespace(raw);
        if (const auto time = parse_progress_time(line)) {
            have_time = true;
            last_time = *time;
        } else if (line.rfind("progress=", 0) == 0) {
            if (have_time && writing) {
                const std::string record = "{\"video_ms\":" + std::to_string(last_time) +
                                           ",\"t_ms\":" + std::to_string(clock ? clock->now_ms() : 0) + "}\n";
                file.write(record.data(), static_cast<std::streamsize>(record.size()));
                file.flush();
                // A failed write loses that line only.
                file.clear();
            }
            have_time = false;
        }
    };

    LineSplitter splitter;
    std::vector<std::string> lines;
    char buffer[8192];
    for (;;) {
        auto got = progress.read(buffer, sizeof buffer);
        if (!got || *got == 0) break;
        splitter.feed(std::string_view(buffer, *got), lines);
        for (const auto& line : lines) take_line(line);
        lines.clear();
    }
    splitter.finish(lines);
    for (const auto& line : lines) take_line(line);
    progress.close();
}

}  // namespace vx::capture
