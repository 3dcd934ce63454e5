#pragma once

// A write buffer over a ByteSink that takes whole records: a record is either accepted into the
// buffer whole or refused whole, and a record that only partly reaches the file is taken back
// off it, so a failing disk never leaves the file ending in half a line. Not thread-safe; the
// events writer puts it behind a mutex.

#include "session/byte_sink.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace vx::session {

inline constexpr std::size_t kWriterBufferBytes = 8192;

class BufferedWriter {
public:
    explicit BufferedWriter(std::unique_ptr<ByteSink> sink, std::size_t capacity_bytes = kWriterBufferBytes);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    // Flushes what is buffered (a failure is dropped) and releases the sink.
    ~BufferedWriter();

    // Takes the whole record. When it does not fit beside what is buffered, the buffer is flushed
    // first; when that flush fails the record is refused and nothing of it is kept. A record larger
    // than the buffer is kept whole and reaches the sink at the next flush.
    [[nodiscard]] Result<void, std::string> append(std::string_view record);

    // Writes out the buffer. On failure the whole records that reached the sink are gone from
    // the buffer; a record that reached it in part is taken back off the file and stays buffered
    // whole with the rest, to be written first by the next flush. (When the file refuses even
    // that, the record's remainder stays instead, so a later flush still completes the line.)
    [[nodiscard]] Result<void, std::string> flush();

    // Drops everything buffered and gives the number of records dropped.
    std::size_t abandon();

    std::size_t buffered_bytes() const { return m_buffer.size(); }
    std::size_t buffered_records() const { return m_record_ends.size(); }

private:
    std::unique_ptr<ByteSink> m_sink;
    std::string m_buffer;
    // Where each buffered record ends in m_buffer, in order.
    std::deque<std::size_t> m_record_ends;
    std::size_t m_capacity;
};

}  // namespace vx::session
