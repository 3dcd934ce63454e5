#pragma once

// For tests: the process's log lines go to a buffer while a LogCapture lives, and the default
// logger comes back when it goes (or at stop()), on every way out of a test, early returns of
// failed assertions included. Left pointing at a test's own stream, the logger would write the
// next test's lines into a stream that no longer exists.
//
// Declare it before anything that logs from threads of its own, so those stop first.

#include "common/log.h"

#include <sstream>
#include <string>
#include <string_view>

namespace vx::testing {

class LogCapture {
public:
    // Lines at `filter` ("debug", "info", "vx_upload=trace", ...) and above.
    explicit LogCapture(std::string_view filter = "debug") {
        log::reset_for_tests({log::Filter::parse(filter).value(), false, &m_out});
    }
    ~LogCapture() { stop(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Gives the logger back now; what was captured stays readable.
    void stop() {
        if (!m_live) return;
        m_live = false;
        log::reset_for_tests({log::Filter::defaults(), false, nullptr});
    }

    std::string text() const { return m_out.str(); }
    bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
    int count(std::string_view needle) const {
        const std::string t = text();
        int n = 0;
        for (auto pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1)) ++n;
        return n;
    }

private:
    std::ostringstream m_out;
    bool m_live = true;
};

}  // namespace vx::testing
