#pragma once

// A write buffer over a ByteSink that takes whole records: a record is either accepted into the
// buffer whole or refused whole, so a failing disk never leaves half a line followed by the next
// one. Not thread-safe; the events writer puts it behind a mutex.

#include "session/byte_sink.h"

#include <cstddef>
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

    // Writes out the buffer. On failure the bytes that reached the sink are gone from the buffer
    // and the rest stay, to be written first by the next flush.
    [[nodiscard]] Result<void, std::string> flush();

    std::size_t buffered_bytes() const { return m_buffer.size(); }

private:
    std::unique_ptr<ByteSink> m_sink;
    std::string m_buffer;
    std::size_t m_capacity;
};

}  // namespace vx::session
