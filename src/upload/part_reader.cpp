#include "upload/part_reader.h"

#include "common/file_path.h"
#include "common/system_error.h"

#include <cerrno>
#include <string>
#include <utility>

namespace vx::upload {

PartReader::PartReader(std::FILE* file) : m_file(file) { std::setvbuf(m_file, nullptr, _IONBF, 0); }

Result<std::string_view, UploadError> PartReader::read(const PlannedPart& part) {
    if (m_position != part.offset) {
        if (!vx::seek_file(m_file, part.offset))
            return vx::fail(UploadError::io(vx::SystemError::from_errno("fseek", errno).text()));
        m_position = part.offset;
    }
    const auto len = static_cast<std::size_t>(part.len);
    if (len > m_buffer.size()) {
        auto allocated = vx::PageBuffer::allocate(len);
        if (!allocated) return vx::fail(UploadError::io(allocated.error()));
        m_buffer = std::move(*allocated);
    }
    char* data = m_buffer.data();
    std::size_t filled = 0;
    while (filled < len) {
        std::size_t n = std::fread(data + filled, 1, len - filled, m_file);
        m_position += n;
        if (n == 0) {
            if (std::ferror(m_file))
                return vx::fail(UploadError::io(vx::SystemError::from_errno("fread", errno).text()));
            return vx::fail(UploadError::io("early eof"));
        }
        filled += n;
    }
    return std::string_view(data, len);
}

}  // namespace vx::upload
