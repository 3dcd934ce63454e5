#include "common/log.h"

#include "common/env.h"
#include "common/utf8.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

namespace vx::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

const char* level_text(Level level) {
    switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    case Level::Off: break;
    }
    return "  OFF";
}

const char* level_colour(Level level) {
    switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    case Level::Off: break;
    }
    return "";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    default: return Level::Off;
    }
}

// Writes the level, padded to five columns, coloured when asked.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    explicit LevelFlag(bool colour) : m_colour(colour) {}
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        Level level = from_spdlog(msg.level);
        std::string_view text = level_text(level);
        if (m_colour) {
            std::string_view on = level_colour(level);
            dest.append(on.data(), on.data() + on.size());
        }
        dest.append(text.data(), text.data() + text.size());
        if (m_colour) {
            std::string_view off = "\x1b[0m";
            dest.append(off.data(), off.data() + off.size());
        }
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(m_colour); }

private:
    bool m_colour;
};

struct State {
    Filter filter;
    std::shared_ptr<spdlog::logger> logger;
};

std::mutex g_mutex;
std::shared_ptr<State> g_state;

std::shared_ptr<State> make_state(Options options) {
    spdlog::sink_ptr sink;
    if (options.stream != nullptr) {
        sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*options.stream, true);
    } else {
        sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    }
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelFlag>('*', options.colour).set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %v");
    sink->set_formatter(std::move(formatter));
    auto logger = std::make_shared<spdlog::logger>("vistrel", std::move(sink));
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return std::make_shared<State>(State{std::move(options.filter), std::move(logger)});
}

std::shared_ptr<State> current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = trim_ascii(text.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(piece)) {
                filter.m_global = *level;
            } else if (valid_target(piece)) {
                filter.m_targets.push_back({std::string(piece), Level::Trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::string_view target = trim_ascii(piece.substr(0, eq));
        auto level = parse_level(trim_ascii(piece.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        filter.m_targets.push_back({std::string(target), *level});
    }
    return filter;
}

Filter Filter::defaults() { return *parse(kDefaultDirectives); }

Filter Filter::from_variable(const char* raw_value) {
    if (raw_value == nullptr) return defaults();
    std::string_view text(raw_value);
    if (!is_valid_utf8(text)) return defaults();
    auto parsed = parse(text);
    return parsed ? *parsed : defaults();
}

bool Filter::enabled(Level level, std::string_view target) const {
    if (level == Level::Off) return false;
    const Directive* best = nullptr;
    for (const auto& directive : m_targets) {
        if (target.substr(0, directive.target.size()) == directive.target &&
            (best == nullptr || directive.target.size() >= best->target.size())) {
            best = &directive;
        }
    }
    std::optional<Level> threshold = best != nullptr ? std::optional<Level>(best->level) : m_global;
    return threshold && *threshold != Level::Off && level >= *threshold;
}

bool colour_for_no_color(const char* raw_value) {
    if (raw_value == nullptr) return true;
    std::string_view text(raw_value);
    if (!is_valid_utf8(text)) return true;
    return text.empty();
}

bool init(Options options) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state) return false;
    g_state = make_state(std::move(options));
    return true;
}

bool init_from_environment() {
    Options options;
    // Read as UTF-8 on every system (a value that is not counts as unset, as it does here anyway).
    const std::optional<std::string> filter = env_var(kFilterVariable);
    const std::optional<std::string> no_color = env_var("NO_COLOR");
    options.filter = Filter::from_variable(filter ? filter->c_str() : nullptr);
    options.colour = colour_for_no_color(no_color ? no_color->c_str() : nullptr);
    return init(std::move(options));
}

void reset_for_tests(Options options) {
    auto state = make_state(std::move(options));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = std::move(state);
}

bool enabled(Level level, std::string_view target) {
    auto state = current();
    return state && state->filter.enabled(level, target);
}

std::string escape_controls(std::string_view text) {
    const std::string valid = sanitize_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
        const auto third = i + 2 < valid.size() ? static_cast<unsigned char>(valid[i + 2]) : 0;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // C1 controls, NEL among them.
            out += fmt::format("\\u{{{:x}}}", next);
            ++i;
        } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            // The Unicode line and paragraph separators, which some viewers break lines at.
            out += third == 0xA8 ? "\\u{2028}" : "\\u{2029}";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string format_event(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    std::string line;
    line.reserve(target.size() + message.size() + 16 * fields.size() + 2);
    line.append(escape_controls(target));
    line.append(": ");
    line.append(escape_controls(message));
    for (const auto& field : fields) {
        line.push_back(' ');
        line.append(escape_controls(field.key));
        line.push_back('=');
        line.append(escape_controls(field.value));
    }
    return line;
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    auto state = current();
    if (!state || !state->filter.enabled(level, target)) return;
    std::string line = format_event(target, message, fields);
    try {
        state->logger->log(to_spdlog(level), line);
    } catch (...) {
        // A failing sink must never take a caller down with it.
    }
}

}  // namespace vx::log
