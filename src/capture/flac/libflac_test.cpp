// The FLAC writer with libFLAC's encoder, its files read back by libFLAC's decoder.

#include "capture/flac_frame.h"
#include "capture/flac_writer.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>
#include <random>

namespace vx::capture {
namespace {

namespace fs = std::filesystem;

struct Decoded {
    bool ok = false;
    std::vector<std::uint64_t> frame_numbers;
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
        d->frame_numbers.push_back(frame->header.number.sample_number / 4096);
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

class FlacWriterTest : public ::testing::Test {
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
                                              std::uint16_t channels, const FlacFileOpener& open = create_flac_file) {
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
        return run_audio_writer(queue, m_dir / "audio.flac", rate, channels, open);
    }

    fs::path m_dir;
};

std::vector<std::int32_t> tone(std::size_t count, double step) {
    std::vector<std::int32_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int32_t>(std::lround(12000 * std::sin(step * i)));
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

// A real file on a disk of limited room: a write that would pass `capacity` bytes puts in what
// fits and then fails as a full disk does; overwriting bytes already in the file always works.
// `failing_write`, when set, makes that one write (counted from 0, the head) fail halfway.
struct DiskModel {
    std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::size_t> failing_write;
    std::size_t writes = 0;
};

class LimitedFile final : public FlacFile {
public:
    LimitedFile(std::unique_ptr<FlacFile> real, std::shared_ptr<DiskModel> disk)
        : m_real(std::move(real)), m_disk(std::move(disk)) {}
    Result<void, CaptureError> write(std::string_view bytes) override {
        const std::size_t index = m_disk->writes++;
        std::uint64_t room = m_disk->capacity > m_position ? m_disk->capacity - m_position : 0;
        if (m_disk->failing_write == index) room = bytes.size() / 2;
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
        VX_TRY_VOID(m_real->write(bytes.substr(0, taken)));
        m_position += taken;
        m_size = std::max(m_size, m_position);
        if (taken < bytes.size()) return fail(CaptureError::io(std::make_error_code(std::errc::no_space_on_device)));
        return {};
    }
    Result<void, CaptureError> seek(std::uint64_t offset) override {
        VX_TRY_VOID(m_real->seek(offset));
        m_position = offset;
        return {};
    }
    Result<void, CaptureError> truncate(std::uint64_t size) override {
        VX_TRY_VOID(m_real->truncate(size));
        m_position = m_size = size;
        return {};
    }

private:
    std::unique_ptr<FlacFile> m_real;
    std::shared_ptr<DiskModel> m_disk;
    std::uint64_t m_position = 0;
    std::uint64_t m_size = 0;
};

FlacFileOpener limited(std::shared_ptr<DiskModel> disk) {
    return [disk](const fs::path& path) -> Result<std::unique_ptr<FlacFile>, CaptureError> {
        auto real = VX_TRY(create_flac_file(path));
        return std::unique_ptr<FlacFile>(std::make_unique<LimitedFile>(std::move(real), disk));
    };
}

// The first `keep_frames` mono samples less the lost blocks: what should decode.
std::vector<std::int32_t> without_blocks(const std::vector<std::int32_t>& samples, const std::vector<std::size_t>& lost,
                                         std::size_t keep_frames) {
    std::vector<std::int32_t> kept;
    for (std::size_t block = 0; block * 4096 < keep_frames; ++block) {
        if (std::find(lost.begin(), lost.end(), block) != lost.end()) continue;
        const std::size_t end = std::min(keep_frames, (block + 1) * 4096);
        kept.insert(kept.end(), samples.begin() + block * 4096, samples.begin() + end);
    }
    return kept;
}

TEST_F(FlacWriterTest, AFailedWriteNeverCountsAndTheFileEndsWithItsLastWholeFrame) {
    struct Case {
        const char* name;
        std::uint64_t capacity;
        std::optional<std::size_t> failing_write;
        bool writer_fails;
        std::vector<std::size_t> lost_blocks;  // of the five full blocks and the short sixth
        std::size_t decoded_frames;            // sample frames that decode
    };
    // Six frames of mono audio: five of 4096 sample frames, a last one of 1000. Writes: 0 is the
    // head, 1..6 the frames, then the head again.
    const std::size_t total = 5 * 4096 + 1000;
    const Case cases[] = {
        {"one full block fails halfway, the rest fit",
         std::numeric_limits<std::uint64_t>::max(),
         3,
         false,
         {2},
         total - 4096},
        {"the disk fills during the third frame", 0, std::nullopt, true, {}, 2 * 4096},
        {"the last, shorter block fails", std::numeric_limits<std::uint64_t>::max(), 6, true, {}, 5 * 4096},
        {"no room for the head", 20, std::nullopt, true, {}, 0},
    };
    const auto samples = tone(total, 0.01);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = std::make_shared<DiskModel>();
        disk->failing_write = c.failing_write;
        disk->capacity = c.capacity;
        if (c.capacity == 0) {
            // Room for the head and two and a half frames, measured on a run with room.
            ASSERT_TRUE(write(samples, 48'000, 1));
            const Decoded whole = decode(m_dir / "audio.flac");
            ASSERT_EQ(whole.block_sizes.size(), 6u);
            disk->capacity = 42 + 5 * fs::file_size(m_dir / "audio.flac") / 12;
        }
        auto written = write(samples, 48'000, 1, limited(disk));
        const fs::path file = m_dir / "audio.flac";
        if (c.writer_fails) {
            // Reported as the failure it is, never as a success.
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().kind(), CaptureError::Kind::Io);
            EXPECT_EQ(written.error().text(),
                      "io error: " + std::make_error_code(std::errc::no_space_on_device).message());
        } else {
            ASSERT_TRUE(written.has_value()) << written.error().text();
            EXPECT_EQ(*written, c.decoded_frames);
        }
        if (c.capacity == 20) {
            EXPECT_LE(fs::file_size(file), 20u);
            continue;
        }
        const Decoded d = decode(file);
        EXPECT_TRUE(d.ok) << (d.errors.empty() ? "" : d.errors.front());
        // Frames are numbered as written, with no gap where one was lost.
        std::vector<std::uint64_t> numbers(d.frame_numbers.size());
        std::iota(numbers.begin(), numbers.end(), 0);
        EXPECT_EQ(d.frame_numbers, numbers);
        EXPECT_EQ(d.samples, without_blocks(samples, c.lost_blocks, c.decoded_frames + 4096 * c.lost_blocks.size()));
        // The head claims only what is there: the true count once rewritten, 0 (unknown) when the
        // writer failed before that.
        EXPECT_EQ(d.info.total_samples, c.writer_fails ? 0u : c.decoded_frames);
        for (auto byte : d.info.md5sum) EXPECT_EQ(byte, 0);
    }
}

// The number a fixed-blocksize frame's header carries (the coded number from its fifth byte), read
// here apart from the writer's own code.
std::optional<std::uint64_t> flac_frame_number(std::string_view frame) {
    if (frame.size() < 5) return std::nullopt;
    const auto first = static_cast<unsigned char>(frame[4]);
    if (first < 0x80u) return first;
    const auto length = static_cast<std::size_t>(std::countl_one(first));
    if (length < 2 || length > 7 || frame.size() < 4 + length) return std::nullopt;
    std::uint64_t value = first & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(frame[4 + i]) & 0x3Fu);
    return value;
}

TEST(FlacFrame, RenumberingKeepsTheFrameValid) {
    // A real frame from the encoder, numbered 0, given numbers that need one to six coded bytes.
    auto queue = std::make_shared<BlockQueue>(4);
    const auto samples = tone(4096, 0.02);
    ASSERT_EQ(queue->try_push(SampleBlock(samples)), PushResult::Pushed);
    queue->close();
    const fs::path dir = fs::temp_directory_path() / ("vx-frame-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    ASSERT_TRUE(run_audio_writer(queue, dir / "one.flac", 44'100, 1));
    std::string file;
    {
        // Closed before the folder goes: Windows refuses to delete an open file.
        std::ifstream in(dir / "one.flac", std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    const std::string frame = file.substr(42);
    ASSERT_EQ(flac_frame_number(frame), 0u);

    for (std::uint64_t number :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x7F}, std::uint64_t{0x80}, std::uint64_t{0x7FF},
          std::uint64_t{0x800}, std::uint64_t{0xFFFF}, std::uint64_t{0x10000}, std::uint64_t{0x1FFFFF},
          std::uint64_t{0x3FFFFFF}, std::uint64_t{0x4000000}, std::uint64_t{0x7FFFFFFF}}) {
        SCOPED_TRACE(number);
        auto renumbered = renumber_flac_frame(frame, number);
        ASSERT_TRUE(renumbered) << renumbered.error().text();
        EXPECT_EQ(flac_frame_number(*renumbered), number);
        // Back to 0 gives the encoder's own bytes: both checksums are made the same way.
        EXPECT_EQ(renumber_flac_frame(*renumbered, 0), frame);
    }
    EXPECT_FALSE(renumber_flac_frame(frame, std::uint64_t{1} << 31));
    EXPECT_FALSE(renumber_flac_frame("not a frame", 1));
    EXPECT_FALSE(renumber_flac_frame(frame.substr(0, 5), 1));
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
    // The system's own words for a missing folder ("No such file or directory", "Path not found").
    EXPECT_EQ(written.error().text().rfind("io error: ", 0), 0u) << written.error().text();
    EXPECT_GT(written.error().text().size(), std::string("io error: ").size());
    // The producers now drop their blocks instead of filling a queue nobody reads.
    EXPECT_EQ(queue->try_push(SampleBlock{1, 2}), PushResult::Closed);
}

}  // namespace
}  // namespace vx::capture
