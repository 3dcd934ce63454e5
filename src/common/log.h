#pragma once

// Structured logging: each event has a level, a target naming its component, a message and named
// fields written as key=value. A directive filter decides per target; spdlog writes the lines.
//
// Filter syntax (the variable VX_LOG): comma-separated directives, each "level", "target" or
// "target=level". A target matches every target it is a prefix of; the longest match wins, then
// the bare level. Levels: trace, debug, info, warn, error, off.

#include <fmt/format.h>

#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

inline constexpr std::string_view kDefaultDirectives = "info,vx_upload=info";
inline constexpr const char* kFilterVariable = "VX_LOG";

struct Field {
    template <class T>
    Field(std::string_view k, const T& v) : key(k), value(fmt::format("{}", v)) {}
    Field(std::string_view k, const char* v) : key(k), value(v != nullptr ? v : "") {}
    Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
    Field(std::string_view k, std::string_view v) : key(k), value(v) {}

    std::string key;
    std::string value;
};

class Filter {
public:
    // Nothing when any directive does not parse.
    static std::optional<Filter> parse(std::string_view text);
    // "info,vx_upload=info".
    static Filter defaults();
    // The filter for a raw variable value: parsed when set, valid UTF-8 and well-formed, else the defaults.
    static Filter from_variable(const char* raw_value);

    bool enabled(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;
        Level level;
    };
    std::vector<Directive> m_targets;
    std::optional<Level> m_global;
};

struct Options {
    Filter filter = Filter::defaults();
    bool colour = true;
    // Where lines go; standard output when null.
    std::ostream* stream = nullptr;
};

// True when colour stays on for this NO_COLOR value (unset, empty or not UTF-8 keep it on).
bool colour_for_no_color(const char* raw_value);

// Installs the process-wide logger. The first call wins; later calls change nothing and return false.
[[nodiscard]] bool init(Options options);
// init() from VX_LOG and NO_COLOR, writing to standard output.
[[nodiscard]] bool init_from_environment();
// Replaces the logger even when one is installed (tests).
void reset_for_tests(Options options);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// Text made safe for one log line: ill-formed UTF-8 becomes U+FFFD; line feed, carriage return and
// tab become \n, \r and \t; every other C0 or C1 control, DEL and U+2028/U+2029 become \u{hex}.
std::string escape_controls(std::string_view text);

// The text of one event without time stamp and colour: "target: message k=v k=v", each part
// passed through escape_controls, so one event is always one line.
std::string format_event(std::string_view target, std::string_view message, std::initializer_list<Field> fields);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Error, target, message, fields);
}

}  // namespace vx::log
