#pragma once

// Reads the parts of one upload call whole, one after another, into the call's one part buffer.
// The buffer is allocated at the first part, for the longest part asked for so far, and reused
// for the parts after it; it starts on a memory page (see common/page_buffer.h) and is never
// filled with anything but the file's bytes. The file is the caller's, read without a stdio buffer of its own.
//
// Thread rules: one PartReader serves one call on one thread; read() blocks on the file system.

#include "common/page_buffer.h"
#include "common/result.h"
#include "upload/plan.h"
#include "upload/upload_error.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace vx::upload {

class PartReader {
public:
    // Makes the stream unbuffered: a stdio buffer would only add a copy to every part.
    explicit PartReader(std::FILE* file);

    // The part's bytes, valid until the next read. Seeks only when the file is not already at the
    // part's offset. A file that ends inside the part is the I/O error "early eof".
    [[nodiscard]] Result<std::string_view, UploadError> read(const PlannedPart& part);

private:
    std::FILE* m_file;
    std::uint64_t m_position = 0;
    vx::PageBuffer m_buffer;
};

}  // namespace vx::upload
