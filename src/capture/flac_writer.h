#pragma once

// The microphone's writer thread: blocks of samples from the capture queue into "audio.flac".
//
// Only whole frames count as written. A frame whose write fails is cut off the file again, so the
// file always ends with its last whole frame, and the frames after it take its number. A process
// that dies leaves the provisional head (total samples 0, that is unknown), which decoders accept.

#include "capture/capture_error.h"
#include "capture/flac_file.h"
#include "capture/flac_header.h"
#include "common/bounded_queue.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace vx::capture {

// Interleaved samples, each within -32768..32767.
using SampleBlock = std::vector<std::int32_t>;
using BlockQueue = BoundedQueue<SampleBlock>;

// Runs until the queue is closed and drained, then rewrites the head. Returns the interleaved
// samples written (sample frames x channels, channels counted as at least 1). Closes the queue when
// it ends, so a writer that failed early makes the producers drop their blocks. A full block that
// cannot be written is lost and writing goes on; a failed last block or head fails the writer.
[[nodiscard]] Result<std::uint64_t, CaptureError> run_audio_writer(const std::shared_ptr<BlockQueue>& queue,
                                                                   const std::filesystem::path& output,
                                                                   std::uint32_t sample_rate, std::uint16_t channels,
                                                                   const FlacFileOpener& open = create_flac_file);

}  // namespace vx::capture
