#include "upload/part_reader.h"

#include "common/file_path.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vx::upload {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

PartReader::PartReader(std::FILE* file) : m_file(file) { std::setvbuf(m_file, nullptr, _IONBF, 0); }

Result<std::string_view, UploadError> PartReader::read(const PlannedPart& part) {
    if (m_position != part.offset) {
        if (!vx::seek_file(m_file, part.offset)) return vx::fail(UploadError::io(errno_text(errno)));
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
            if (std::ferror(m_file)) return vx::fail(UploadError::io(errno_text(errno)));
            return vx::fail(UploadError::io("early eof"));
        }
        filled += n;
    }
    return std::string_view(data, len);
}

}  // namespace vx::upload
