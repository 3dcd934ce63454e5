#include "capture/flac_writer.h"

#include "capture/flac_frame_encoder.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

namespace vx::capture {

namespace {

// The streams report no cause of their own; the system call under them leaves it in errno.
CaptureError io_error() {
    const int error = errno;
    if (error == 0) return CaptureError::io(std::make_error_code(std::errc::io_error));
    return CaptureError::io(std::error_code(error, std::generic_category()));
}

bool write_bytes(std::fstream& file, const void* data, std::size_t size) {
    errno = 0;
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(file);
}

struct WriterState {
    std::fstream* file = nullptr;
    std::uint64_t frames = 0;
    std::uint64_t total_samples = 0;  // sample frames
    std::uint32_t min_frame_size = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t max_frame_size = 0;
    std::streamoff good_end = static_cast<std::streamoff>(flac_head_bytes);
};

struct QueueCloser {
    BlockQueue& queue;
    ~QueueCloser() { queue.close(); }
};

}  // namespace

Result<std::uint64_t, CaptureError> run_audio_writer(std::shared_ptr<BlockQueue> queue,
                                                     const std::filesystem::path& output, std::uint32_t sample_rate,
                                                     std::uint16_t channels) {
    QueueCloser close_queue{*queue};
    const std::uint32_t stream_channels = channels == 0 ? 1 : channels;

    WriterState state;
    // Frames go straight to the file; only whole frames count. A failed write is one lost frame:
    // the position goes back to the last good end so the next frame replaces the partial bytes.
    auto sink = [&state](std::string_view bytes, std::uint32_t block_length) -> Result<void, CaptureError> {
        if (!write_bytes(*state.file, bytes.data(), bytes.size())) {
            const CaptureError error = io_error();
            std::fprintf(stderr, "audio block write failed (skipping block): %s\n", error.text().c_str());
            state.file->clear();
            state.file->seekp(state.good_end);
            return {};
        }
        const auto size = static_cast<std::uint32_t>(bytes.size());
        state.good_end += static_cast<std::streamoff>(bytes.size());
        state.min_frame_size = std::min(state.min_frame_size, size);
        state.max_frame_size = std::max(state.max_frame_size, size);
        ++state.frames;
        state.total_samples += block_length;
        return {};
    };
    // The settings are checked before the file exists.
    auto encoder = make_flac_frame_encoder(sample_rate, stream_channels, sink);
    if (!encoder && encoder.error().text().rfind("flac config invalid: ", 0) == 0) return fail(encoder.error());

    errno = 0;
    std::fstream file(output, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return fail(io_error());
    state.file = &file;

    const FlacHead provisional = VX_TRY(write_flac_header(sample_rate, channels, flac_block_size, 0, 0, 0));
    if (!encoder) return fail(encoder.error());
    if (!write_bytes(file, provisional.data(), provisional.size())) return fail(io_error());

    const std::size_t block_samples = std::size_t{stream_channels} * flac_block_size;
    SampleBlock pending;
    pending.reserve(block_samples);
    while (auto block = queue->pop()) {
        pending.insert(pending.end(), block->begin(), block->end());
        std::size_t offset = 0;
        while (pending.size() - offset >= block_samples) {
            auto encoded = (*encoder)->encode(pending.data() + offset, flac_block_size);
            offset += block_samples;
            if (!encoded) {
                std::fprintf(stderr, "audio block write failed (skipping block): %s\n", encoded.error().text().c_str());
                break;
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // The last, shorter frame; an incomplete last sample frame is dropped.
    const auto last_frames = static_cast<std::uint32_t>(pending.size() / stream_channels);
    if (last_frames > 0) VX_TRY_VOID((*encoder)->encode(pending.data(), last_frames));
    VX_TRY_VOID((*encoder)->finish());

    // Every frame but the last holds 4096 sample frames, so the minimum block size is 4096: the
    // format excludes the last block from it, and decoders take min == max for a fixed-blocksize
    // stream.
    const bool any = state.frames > 0;
    const FlacHead final_head = VX_TRY(write_flac_header(sample_rate, channels, flac_block_size,
                                                         any ? state.min_frame_size : 0, any ? state.max_frame_size : 0,
                                                         state.total_samples));
    errno = 0;
    if (!file.flush()) return fail(io_error());
    const std::streamoff end = file.tellp();
    if (!file.seekp(0)) return fail(io_error());
    if (!write_bytes(file, final_head.data(), final_head.size())) return fail(io_error());
    errno = 0;
    file.close();
    if (file.fail()) return fail(io_error());
    // Bytes of a failed last write beyond the good end are cut off.
    if (end > state.good_end) {
        std::error_code ignored;
        std::filesystem::resize_file(output, static_cast<std::uintmax_t>(state.good_end), ignored);
    }
    return state.total_samples * stream_channels;
}

}  // namespace vx::capture
