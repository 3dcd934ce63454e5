#pragma once

// Splits a byte stream into lines at "\n", "\r\n" or a bare "\r": ffmpeg separates its running
// statistics with bare carriage returns. Works across chunk boundaries.

#include <string>
#include <string_view>
#include <vector>

namespace vx::capture {

class LineSplitter {
public:
    // Appends complete lines (without their line ends) to `lines`.
    void feed(std::string_view bytes, std::vector<std::string>& lines);
    // The unfinished last line, if it is not empty.
    void finish(std::vector<std::string>& lines);

private:
    std::string m_pending;
    bool m_after_cr = false;
};

// All lines of a text; no empty last line after a final line end.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace vx::capture
