#include "capture/flac_writer.h"

#include "capture/flac_frame.h"
#include "capture/flac_frame_encoder.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace vx::capture {

namespace {

std::string_view bytes_of(const FlacHead& head) {
    return std::string_view(reinterpret_cast<const char*>(head.data()), head.size());
}

void report_skipped_block(const CaptureError& error) {
    std::fprintf(stderr, "audio block write failed (skipping block): %s\n", error.text().c_str());
}

class FrameWriter {
public:
    explicit FrameWriter(FlacFile& file) : m_file(file) {}

    // Appends one frame under the next number. A full block that fails is cut off again and lost;
    // a shorter block (only ever the last) that fails, or a file that cannot be cut back, is the
    // writer's error.
    Result<void, CaptureError> append(std::string_view encoded, std::uint32_t block_length) {
        auto frame = renumber_flac_frame(encoded, m_frames);
        if (!frame) return lost(std::move(frame).error(), block_length);
        auto written = m_file.write(*frame);
        if (!written) {
            VX_TRY_VOID(m_file.truncate(m_good_end));
            return lost(std::move(written).error(), block_length);
        }
        const auto size = static_cast<std::uint32_t>(frame->size());
        m_good_end += frame->size();
        m_min_frame_size = std::min(m_min_frame_size, size);
        m_max_frame_size = std::max(m_max_frame_size, size);
        ++m_frames;
        m_total_samples += block_length;
        return {};
    }

    // The error of a full block lost since the last call, for the line on standard error.
    std::optional<CaptureError> take_skipped() { return std::exchange(m_skipped, std::nullopt); }

    bool any() const { return m_frames > 0; }
    std::uint64_t total_samples() const { return m_total_samples; }
    std::uint32_t min_frame_size() const { return any() ? m_min_frame_size : 0; }
    std::uint32_t max_frame_size() const { return any() ? m_max_frame_size : 0; }

private:
    Result<void, CaptureError> lost(CaptureError error, std::uint32_t block_length) {
        if (block_length < flac_block_size) return fail(std::move(error));
        m_skipped = std::move(error);
        return {};
    }

    FlacFile& m_file;
    std::uint64_t m_good_end = flac_head_bytes;
    std::uint64_t m_frames = 0;
    std::uint64_t m_total_samples = 0;  // sample frames
    std::uint32_t m_min_frame_size = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t m_max_frame_size = 0;
    std::optional<CaptureError> m_skipped;
};

struct QueueCloser {
    BlockQueue& queue;
    ~QueueCloser() { queue.close(); }
};

}  // namespace

Result<std::uint64_t, CaptureError> run_audio_writer(const std::shared_ptr<BlockQueue>& queue,
                                                     const std::filesystem::path& output, std::uint32_t sample_rate,
                                                     std::uint16_t channels, const FlacFileOpener& open) {
    QueueCloser close_queue{*queue};
    const std::uint32_t stream_channels = channels == 0 ? 1 : channels;

    // The encoder holds a block back until the next arrives, so a frame reaches the file during a
    // later call than the one that gave its samples.
    FlacFile* file = nullptr;
    std::optional<FrameWriter> frames;
    auto sink = [&frames](std::string_view bytes, std::uint32_t block_length) {
        return frames->append(bytes, block_length);
    };
    // The settings are checked before the file exists.
    auto encoder = make_flac_frame_encoder(sample_rate, stream_channels, sink);
    if (!encoder && encoder.error().text().rfind("flac config invalid: ", 0) == 0) return fail(encoder.error());

    std::unique_ptr<FlacFile> opened = VX_TRY(open(output));
    file = opened.get();
    frames.emplace(*file);

    const FlacHead provisional = VX_TRY(write_flac_header(sample_rate, channels, flac_block_size, 0, 0, 0));
    if (!encoder) return fail(encoder.error());
    VX_TRY_VOID(file->write(bytes_of(provisional)));

    const std::size_t block_samples = std::size_t{stream_channels} * flac_block_size;
    SampleBlock pending;
    pending.reserve(block_samples);
    while (auto block = queue->pop()) {
        pending.insert(pending.end(), block->begin(), block->end());
        std::size_t offset = 0;
        while (pending.size() - offset >= block_samples) {
            auto encoded = (*encoder)->encode(pending.data() + offset, flac_block_size);
            offset += block_samples;
            // Only a file that cannot be cut back ends the writer here.
            if (!encoded) return fail(std::move(encoded).error());
            if (auto skipped = frames->take_skipped()) report_skipped_block(*skipped);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // The last, shorter frame; an incomplete last sample frame is dropped. A failure here returns
    // at once and the file keeps its provisional head, which still decodes.
    const auto last_frames = static_cast<std::uint32_t>(pending.size() / stream_channels);
    if (last_frames > 0) VX_TRY_VOID((*encoder)->encode(pending.data(), last_frames));
    auto finished = (*encoder)->finish();
    if (auto skipped = frames->take_skipped()) report_skipped_block(*skipped);
    VX_TRY_VOID(std::move(finished));

    // Every frame but the last holds 4096 sample frames, so the minimum block size is 4096: the
    // format excludes the last block from it, and decoders take min == max for a fixed-blocksize
    // stream.
    const FlacHead final_head = VX_TRY(write_flac_header(sample_rate, channels, flac_block_size,
                                                         frames->min_frame_size(), frames->max_frame_size(),
                                                         frames->total_samples()));
    VX_TRY_VOID(file->seek(0));
    VX_TRY_VOID(file->write(bytes_of(final_head)));
    return frames->total_samples() * stream_channels;
}

}  // namespace vx::capture
