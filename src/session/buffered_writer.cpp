#include "session/buffered_writer.h"

namespace vx::session {

BufferedWriter::BufferedWriter(std::unique_ptr<ByteSink> sink, std::size_t capacity_bytes)
    : m_sink(std::move(sink)), m_capacity(capacity_bytes) {
    m_buffer.reserve(m_capacity);
}

BufferedWriter::~BufferedWriter() {
    // Closing the file is all that is left to do; nobody is there to hear of a failure.
    (void)flush();
}

Result<void, std::string> BufferedWriter::append(std::string_view record) {
    if (!m_buffer.empty() && m_buffer.size() + record.size() > m_capacity) VX_TRY_VOID(flush());
    m_buffer.append(record);
    return {};
}

Result<void, std::string> BufferedWriter::flush() {
    std::size_t done = 0;
    Result<void, std::string> outcome;
    while (done < m_buffer.size()) {
        auto written = m_sink->write_some(std::string_view(m_buffer).substr(done));
        if (!written) {
            outcome = fail(std::move(written).error());
            break;
        }
        done += *written;
    }
    m_buffer.erase(0, done);
    return outcome;
}

}  // namespace vx::session
