#include "capture/flac_header.h"

#include <string>

namespace vx::capture {

namespace {

// Big-endian bit packing, as the format lays STREAMINFO out.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : m_out(out) {}
    void put(std::uint64_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if ((value >> i) & 1u) m_out[m_bit / 8] |= static_cast<std::uint8_t>(0x80u >> (m_bit % 8));
            ++m_bit;
        }
    }

private:
    std::uint8_t* m_out;
    std::size_t m_bit = 0;
};

constexpr std::uint32_t max_sample_rate = (1u << 20) - 1;
constexpr std::uint32_t max_channels = 8;
constexpr std::uint32_t max_frame_field = (1u << 24) - 1;
constexpr std::uint64_t max_total_samples = (std::uint64_t{1} << 36) - 1;

}  // namespace

Result<FlacHead, CaptureError> write_flac_header(std::uint32_t sample_rate, std::uint16_t channels,
                                                 std::uint32_t min_block_size, std::uint32_t min_frame_size,
                                                 std::uint32_t max_frame_size, std::uint64_t total_samples) {
    const std::uint32_t stream_channels = channels == 0 ? 1 : channels;
    if (sample_rate == 0 || sample_rate > max_sample_rate)
        return fail(CaptureError::other("flac stream init failed: invalid sample rate " + std::to_string(sample_rate)));
    if (stream_channels > max_channels)
        return fail(
            CaptureError::other("flac stream init failed: invalid channel count " + std::to_string(stream_channels)));
    if (min_block_size < 16 || min_block_size > flac_block_size)
        return fail(CaptureError::other("flac block size invalid: minimum " + std::to_string(min_block_size) +
                                        " outside 16.." + std::to_string(flac_block_size)));
    if (min_frame_size > max_frame_size || max_frame_size > max_frame_field)
        return fail(CaptureError::other("flac frame size invalid: " + std::to_string(min_frame_size) + ".." +
                                        std::to_string(max_frame_size)));
    if (total_samples > max_total_samples)
        return fail(CaptureError::other("flac header serialize failed: total samples " + std::to_string(total_samples) +
                                        " exceed 36 bits"));

    FlacHead head{};
    head[0] = 'f';
    head[1] = 'L';
    head[2] = 'a';
    head[3] = 'C';
    // Last-metadata-block flag, block type 0 (STREAMINFO), length 34.
    head[4] = 0x80;
    head[5] = 0x00;
    head[6] = 0x00;
    head[7] = 0x22;
    BitWriter bits(head.data() + 8);
    bits.put(min_block_size, 16);
    bits.put(flac_block_size, 16);
    bits.put(min_frame_size, 24);
    bits.put(max_frame_size, 24);
    bits.put(sample_rate, 20);
    bits.put(stream_channels - 1, 3);
    bits.put(16 - 1, 5);
    bits.put(total_samples, 36);
    // The MD5 signature stays zero: not computed.
    return head;
}

}  // namespace vx::capture
