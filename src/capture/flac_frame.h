#pragma once

// The frame number in the header of one encoded FLAC frame. The encoder numbers frames by its own
// count; a frame that never reached the file must not leave a gap (decoders report a missing
// frame), so the writer gives each frame the number of the frames actually written.

#include "capture/capture_error.h"
#include "common/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::capture {

// The frame with `frame_number` in its header and both checksums made anew. Only fixed-blocksize
// frames are taken; "flac frame encode failed: " and the reason for anything else.
[[nodiscard]] Result<std::string, CaptureError> renumber_flac_frame(std::string_view frame, std::uint64_t frame_number);

}  // namespace vx::capture
