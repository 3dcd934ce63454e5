// The FLAC writer with libFLAC's encoder, its files read back by libFLAC's decoder.

#include "capture/flac_writer.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;

struct Decoded {
    bool ok = false;
    std::vector<std::string> errors;
    bool have_info = false;
    FLAC__StreamMetadata_StreamInfo info{};
    std::vector<std::uint32_t> block_sizes;
    std::vector<std::int32_t> samples;  // interleaved
};

Decoded decode(const fs::path& path) {
    Decoded out;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    auto on_write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                       void* raw) {
        auto* d = static_cast<Decoded*>(raw);
        d->block_sizes.push_back(frame->header.blocksize);
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            for (unsigned ch = 0; ch < frame->header.channels; ++ch) d->samples.push_back(buffer[ch][i]);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto on_metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* raw) {
        auto* d = static_cast<Decoded*>(raw);
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
            d->have_info = true;
            d->info = metadata->data.stream_info;
        }
    };
    auto on_error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* raw) {
        static_cast<Decoded*>(raw)->errors.emplace_back(FLAC__StreamDecoderErrorStatusString[status]);
    };
    if (FLAC__stream_decoder_init_file(decoder, path.string().c_str(), on_write, on_metadata, on_error, &out) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
        out.ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) && out.errors.empty();
    FLAC__stream_decoder_delete(decoder);
    return out;
}

class FlacWriterTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("vx-flac-" + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Feeds the samples in uneven blocks, as a device would, and runs the writer to the end.
    Result<std::uint64_t, CaptureError> write(const std::vector<std::int32_t>& samples, std::uint32_t rate,
                                              std::uint16_t channels) {
        auto queue = std::make_shared<BlockQueue>(100000);
        std::size_t at = 0;
        std::size_t step = 441;
        while (at < samples.size()) {
            const std::size_t n = std::min(step, samples.size() - at);
            EXPECT_EQ(queue->try_push(SampleBlock(samples.begin() + at, samples.begin() + at + n)), PushResult::Pushed);
            at += n;
            step = step * 7 % 1999 + 1;
        }
        queue->close();
        return run_audio_writer(queue, m_dir / "audio.flac", rate, channels);
    }

    fs::path m_dir;
};

std::vector<std::int32_t> tone(std::size_t count, double step) {
    std::vector<std::int32_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int32_t>(std::lround(12000 * std::sin(step * i)));
    return samples;
}

TEST_F(FlacWriterTest, FramingTable) {
    struct Case {
        const char* name;
        std::size_t samples;  // interleaved, as given
        std::uint16_t channels;
        std::vector<std::uint32_t> blocks;
        std::uint64_t total;  // sample frames in the head
    };
    const Case cases[] = {
        {"no block", 0, 1, {}, 0},
        {"10,000 mono frames", 10'000, 1, {4096, 4096, 1808}, 10'000},
        {"2 channels, 7-sample remainder", 2 * 4096 + 7, 2, {4096, 3}, 4099},
        {"0 channels written as one", 5000, 0, {4096, 904}, 5000},
        {"exactly one block", 4096 * 2, 2, {4096}, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = tone(c.samples, 0.05);
        auto written = write(samples, 48'000, c.channels);
        ASSERT_TRUE(written.has_value()) << written.error().text();
        const std::uint16_t stream_channels = c.channels == 0 ? 1 : c.channels;
        EXPECT_EQ(*written, c.total * stream_channels);

        const fs::path file = m_dir / "audio.flac";
        const Decoded d = decode(file);
        ASSERT_TRUE(d.ok) << (d.errors.empty() ? "" : d.errors.front());
        ASSERT_TRUE(d.have_info);
        EXPECT_EQ(d.block_sizes, c.blocks);
        EXPECT_EQ(d.info.min_blocksize, 4096u);
        EXPECT_EQ(d.info.max_blocksize, 4096u);
        EXPECT_EQ(d.info.total_samples, c.total);
        EXPECT_EQ(d.info.sample_rate, 48'000u);
        EXPECT_EQ(d.info.channels, stream_channels);
        EXPECT_EQ(d.info.bits_per_sample, 16u);
        for (auto byte : d.info.md5sum) EXPECT_EQ(byte, 0);
        // Lossless: the decoded samples are the ones given, less an incomplete last sample frame.
        EXPECT_EQ(d.samples, std::vector<std::int32_t>(samples.begin(), samples.begin() + c.total * stream_channels));

        const auto size = fs::file_size(file);
        if (c.blocks.empty()) {
            EXPECT_EQ(size, 42u);
            EXPECT_EQ(d.info.min_framesize, 0u);
            EXPECT_EQ(d.info.max_framesize, 0u);
        } else {
            EXPECT_GT(d.info.min_framesize, 0u);
            EXPECT_LE(d.info.min_framesize, d.info.max_framesize);
            EXPECT_GE(size - 42, std::uint64_t{d.info.min_framesize} * c.blocks.size());
            EXPECT_LE(size - 42, std::uint64_t{d.info.max_framesize} * c.blocks.size());
        }
    }
}

TEST_F(FlacWriterTest, RefusedRateFailsBeforeAnyFrameAndLeavesTheFileEmpty) {
    auto written = write(tone(10'000, 0.05), 0, 1);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text().rfind("flac stream init failed: ", 0), 0u) << written.error().text();
    ASSERT_TRUE(fs::exists(m_dir / "audio.flac"));
    EXPECT_EQ(fs::file_size(m_dir / "audio.flac"), 0u);
}

TEST_F(FlacWriterTest, FileThatCannotBeCreatedIsAnIoErrorAndClosesTheQueue) {
    auto queue = std::make_shared<BlockQueue>(4);
    auto written = run_audio_writer(queue, m_dir / "missing" / "audio.flac", 48'000, 1);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), CaptureError::Kind::Io);
    EXPECT_EQ(written.error().text(), "io error: No such file or directory");
    // The producers now drop their blocks instead of filling a queue nobody reads.
    EXPECT_EQ(queue->try_push(SampleBlock{1, 2}), PushResult::Closed);
}

}  // namespace
}  // namespace vx::capture
