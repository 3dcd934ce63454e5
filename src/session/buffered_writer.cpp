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
    m_record_ends.push_back(m_buffer.size());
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
    std::size_t whole_records = 0;
    while (whole_records < m_record_ends.size() && m_record_ends[whole_records] <= done) ++whole_records;
    const std::size_t whole_bytes = whole_records == 0 ? 0 : m_record_ends[whole_records - 1];
    if (done > whole_bytes && m_sink->take_back(done - whole_bytes)) done = whole_bytes;
    m_buffer.erase(0, done);
    m_record_ends.erase(m_record_ends.begin(), m_record_ends.begin() + static_cast<std::ptrdiff_t>(whole_records));
    for (std::size_t& end : m_record_ends) end -= done;
    return outcome;
}

std::size_t BufferedWriter::abandon() {
    const std::size_t dropped = m_record_ends.size();
    m_buffer.clear();
    m_record_ends.clear();
    return dropped;
}

}  // namespace vx::session
