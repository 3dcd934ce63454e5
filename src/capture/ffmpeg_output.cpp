#include "capture/ffmpeg_output.h"

#include "capture/line_splitter.h"
#include "common/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace vx::capture {

std::string stderr_tail(std::string_view text) {
    const std::vector<std::string> lines = split_lines(text);
    const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
    std::string tail;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) tail += "; ";
        tail += lines[i];
    }
    return tail;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> parse_seconds_as_ms(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    const double ms = seconds * 1000.0;
    if (std::isnan(ms) || ms <= 0) return 0;
    // 2^64 as a double; anything at or past it saturates.
    if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::optional<ProbeReport> parse_probe_output(std::string_view raw) {
    const std::string text = sanitize_utf8(raw);
    std::optional<std::uint32_t> width, height;
    std::optional<std::uint64_t> duration;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string key = trim_unicode_whitespace(line.substr(0, equals));
        const std::string value = trim_unicode_whitespace(line.substr(equals + 1));
        if (key == "width" || key == "height") {
            auto& field = key == "width" ? width : height;
            const auto number = parse_unsigned(value);
            if (number && *number <= std::numeric_limits<std::uint32_t>::max())
                field = static_cast<std::uint32_t>(*number);
            else
                field.reset();
        } else if (key == "duration") {
            duration = parse_seconds_as_ms(value);
        }
    }
    if (!width || !height || !duration) return std::nullopt;
    return ProbeReport{*duration, *width, *height};
}

VideoInfo video_info_from(const ProbeReport& report, std::uint64_t run_ms) {
    const std::uint64_t offset = run_ms > report.duration_ms ? run_ms - report.duration_ms : 0;
    return VideoInfo{report.duration_ms, offset, report.width, report.height};
}

}  // namespace vx::capture
