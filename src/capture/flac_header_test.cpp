#include "capture/flac_header.h"

#include <gtest/gtest.h>

namespace vx::capture {
namespace {

TEST(FlacHeader, ProvisionalHeadBytes) {
    auto head = write_flac_header(48'000, 2, 4096, 0, 0, 0);
    ASSERT_TRUE(head.has_value());
    const std::uint8_t expected[26] = {0x66, 0x4c, 0x61, 0x43, 0x80, 0x00, 0x00, 0x22, 0x10, 0x00, 0x10, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x0b, 0xb8, 0x02, 0xf0, 0x00, 0x00, 0x00, 0x00};
    for (std::size_t i = 0; i < 26; ++i) EXPECT_EQ((*head)[i], expected[i]) << "byte " << i;
    for (std::size_t i = 26; i < 42; ++i) EXPECT_EQ((*head)[i], 0) << "MD5 byte " << i;
}

TEST(FlacHeader, FinalFieldsPack) {
    // 44.1 kHz mono, frames of 656..1215 bytes, 10,000 samples.
    auto head = write_flac_header(44'100, 1, 4096, 656, 1215, 10'000);
    ASSERT_TRUE(head.has_value());
    const auto& h = *head;
    EXPECT_EQ((h[8] << 8) | h[9], 4096);
    EXPECT_EQ((h[10] << 8) | h[11], 4096);
    EXPECT_EQ((h[12] << 16) | (h[13] << 8) | h[14], 656);
    EXPECT_EQ((h[15] << 16) | (h[16] << 8) | h[17], 1215);
    EXPECT_EQ((h[18] << 12) | (h[19] << 4) | (h[20] >> 4), 44'100);
    EXPECT_EQ((h[20] >> 1) & 0x7, 0);                  // channels - 1
    EXPECT_EQ(((h[20] & 1) << 4) | (h[21] >> 4), 15);  // bits per sample - 1
    const std::uint64_t total = (std::uint64_t{h[21] & 0xFu} << 32) | (std::uint64_t{h[22]} << 24) |
                                (std::uint64_t{h[23]} << 16) | (std::uint64_t{h[24]} << 8) | h[25];
    EXPECT_EQ(total, 10'000u);
}

TEST(FlacHeader, ZeroChannelsAreWrittenAsOne) {
    auto head = write_flac_header(48'000, 0, 4096, 0, 0, 0);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(((*head)[20] >> 1) & 0x7, 0);
}

TEST(FlacHeader, RefusesWhatTheFormatCannotHold) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint32_t min_block, min_frame, max_frame;
        std::uint64_t total;
        const char* prefix;
    };
    const Case cases[] = {
        {0, 2, 4096, 0, 0, 0, "flac stream init failed: "},
        {1'048'576, 2, 4096, 0, 0, 0, "flac stream init failed: "},
        {48'000, 9, 4096, 0, 0, 0, "flac stream init failed: "},
        {48'000, 2, 15, 0, 0, 0, "flac block size invalid: "},
        {48'000, 2, 4096, 10, 5, 0, "flac frame size invalid: "},
        {48'000, 2, 4096, 0, 1u << 24, 0, "flac frame size invalid: "},
        {48'000, 2, 4096, 0, 0, std::uint64_t{1} << 36, "flac header serialize failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto head = write_flac_header(c.rate, c.channels, c.min_block, c.min_frame, c.max_frame, c.total);
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().kind(), CaptureError::Kind::Other);
        EXPECT_EQ(head.error().text().rfind(c.prefix, 0), 0u) << head.error().text();
    }
}

}  // namespace
}  // namespace vx::capture
