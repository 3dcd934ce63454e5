// For builds without libFLAC (the Windows cross-build here has none): the writer reports that it
// cannot encode, before it creates any file, and the recording goes on without audio.

#include "capture/flac_frame_encoder.h"

namespace vx::capture {

Result<std::unique_ptr<FlacFrameEncoder>, CaptureError> make_flac_frame_encoder(std::uint32_t, std::uint16_t,
                                                                                FlacFrameEncoder::FrameSink) {
    return fail(CaptureError::other("flac config invalid: this build has no FLAC encoder"));
}

}  // namespace vx::capture
