#include "capture/flac_frame.h"

#include <array>

namespace vx::capture {

namespace {

constexpr std::uint64_t kMaxFrameNumber = (std::uint64_t{1} << 31) - 1;

CaptureError malformed(const std::string& reason) { return CaptureError::other("flac frame encode failed: " + reason); }

std::uint8_t crc8(std::string_view bytes) {
    std::uint8_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80u) ? (crc << 1) ^ 0x07u : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000u) ? (crc << 1) ^ 0x8005u : crc << 1);
    }
    return crc;
}

// The coded number's length from its first byte: 0xxxxxxx is one byte, 110xxxxx two, and so on up
// to 11111110 for seven.
std::size_t coded_length(unsigned char first) {
    if ((first & 0x80u) == 0) return 1;
    std::size_t ones = 0;
    while (ones < 8 && (first & (0x80u >> ones))) ++ones;
    return ones >= 2 && ones <= 7 ? ones : 0;
}

std::string code_number(std::uint64_t value) {
    if (value < 0x80) return std::string(1, static_cast<char>(value));
    std::size_t length = 2;
    while (length < 7 && value >= (std::uint64_t{1} << (5 * length + 1))) ++length;
    std::string out(length, '\0');
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80u | (value & 0x3Fu));
        value >>= 6;
    }
    const unsigned lead = length == 7 ? 0xFEu : (0xFF00u >> length) & 0xFFu;
    out[0] = static_cast<char>(lead | value);
    return out;
}

struct HeaderLayout {
    std::size_t number_length = 0;
    std::size_t end = 0;  // past the CRC-8 byte
};

Result<HeaderLayout, CaptureError> header_layout(std::string_view frame) {
    if (frame.size() < 7) return fail(malformed("frame too short"));
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[i]); };
    if (byte(0) != 0xFF || (byte(1) & 0xFE) != 0xF8) return fail(malformed("no frame sync"));
    if (byte(1) & 0x01) return fail(malformed("variable-blocksize frame"));
    HeaderLayout layout;
    layout.number_length = coded_length(byte(4));
    if (layout.number_length == 0) return fail(malformed("bad frame number"));
    std::size_t extra = 0;
    const unsigned block_code = byte(2) >> 4;
    const unsigned rate_code = byte(2) & 0x0F;
    if (block_code == 6) extra += 1;
    if (block_code == 7) extra += 2;
    if (rate_code == 12) extra += 1;
    if (rate_code == 13 || rate_code == 14) extra += 2;
    layout.end = 4 + layout.number_length + extra + 1;
    if (frame.size() < layout.end + 2) return fail(malformed("frame too short"));
    return layout;
}

}  // namespace

Result<std::string, CaptureError> renumber_flac_frame(std::string_view frame, std::uint64_t frame_number) {
    if (frame_number > kMaxFrameNumber)
        return fail(malformed("frame number " + std::to_string(frame_number) + " too large"));
    const HeaderLayout layout = VX_TRY(header_layout(frame));
    std::string out;
    out.reserve(frame.size() + 6);
    out.append(frame.substr(0, 4));
    out.append(code_number(frame_number));
    out.append(frame.substr(4 + layout.number_length, layout.end - 1 - (4 + layout.number_length)));
    out.push_back(static_cast<char>(crc8(out)));
    // The subframes end on a byte boundary, so they move whole; the footer covers everything before it.
    out.append(frame.substr(layout.end, frame.size() - 2 - layout.end));
    const std::uint16_t footer = crc16(out);
    out.push_back(static_cast<char>(footer >> 8));
    out.push_back(static_cast<char>(footer & 0xFF));
    return out;
}

}  // namespace vx::capture
