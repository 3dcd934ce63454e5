#pragma once

// The microphone source: the default input device captured on a thread of its own, each delivered
// buffer converted to a block of 16-bit-range samples and offered, without waiting, to a queue of
// 256 blocks that a writer thread encodes into "audio.flac". A full queue drops the block.
//
// start and stop run on the recorder's thread under its lock: start blocks until the device is
// capturing (or has failed), stop until the last block is encoded and the head rewritten.

#include "capture/audio_input.h"
#include "capture/audio_source.h"
#include "capture/flac_writer.h"
#include "common/thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vx::capture {

// The offer made for each delivered buffer: converts by the stream's format and drops the block
// when the queue is full or closed. Empty deliveries are ignored.
AudioDataCallback make_convert_samples(SampleFormat format, std::shared_ptr<BlockQueue> queue);

class AudioCapture final : public AudioSource {
public:
    static constexpr std::size_t queue_blocks = 256;

    // The platform's audio facility.
    AudioCapture();
    explicit AudioCapture(AudioHostFactory host);
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;
    // Stops a running capture as stop does and discards the result.
    ~AudioCapture() override;

    Result<void, CaptureError> start(SharedClock clock, const std::filesystem::path& output) override;
    Result<AudioInfo, CaptureError> stop() override;
    // The first stream error of the running capture.
    std::optional<std::string> stream_failure() const override;

private:
    struct WriterResult;
    // Written by the facility's error callback, read by anyone; made once, so a reader never
    // meets a running state being taken apart.
    struct StreamFailure {
        mutable std::mutex mutex;
        std::optional<std::string> error;
    };
    struct Running {
        std::shared_ptr<std::atomic<bool>> stop_flag;
        Thread capture_thread;
        Thread writer_thread;
        std::shared_ptr<WriterResult> writer_result;
        std::uint64_t started_ms = 0;
        std::uint32_t sample_rate = 0;
        std::uint16_t channels = 0;
    };

    AudioHostFactory m_host;
    std::optional<Running> m_running;
    std::shared_ptr<StreamFailure> m_failure = std::make_shared<StreamFailure>();
};

}  // namespace vx::capture
