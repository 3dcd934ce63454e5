#include "capture/line_splitter.h"

namespace vx::capture {

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
    for (char c : bytes) {
        if (c == '\n' && m_after_cr) {
            // The second half of "\r\n": that line has already ended.
            m_after_cr = false;
            continue;
        }
        m_after_cr = c == '\r';
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(m_pending));
            m_pending.clear();
        } else {
            m_pending.push_back(c);
        }
    }
}

void LineSplitter::finish(std::vector<std::string>& lines) {
    if (!m_pending.empty()) lines.push_back(std::move(m_pending));
    m_pending.clear();
    m_after_cr = false;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    LineSplitter splitter;
    splitter.feed(text, lines);
    splitter.finish(lines);
    return lines;
}

}  // namespace vx::capture
