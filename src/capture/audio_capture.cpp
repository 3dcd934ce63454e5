#include "capture/audio_capture.h"

#include "capture/sample_convert.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace vx::capture {

namespace {

constexpr std::chrono::milliseconds stop_poll{50};

struct DeviceFormat {
    std::uint32_t sample_rate;
    std::uint16_t channels;
};
using Status = Result<DeviceFormat, CaptureError>;

bool is_captured(SampleFormat format) {
    return format == SampleFormat::I16 || format == SampleFormat::I32 || format == SampleFormat::U16 ||
           format == SampleFormat::F32;
}

// The capture thread: opens the device, reports once, then holds the stream until told to stop.
void run_audio_capture(const AudioHostFactory& make_host, std::promise<Status>& status,
                       const std::shared_ptr<BlockQueue>& queue, const std::shared_ptr<std::atomic<bool>>& stop_flag,
                       const AudioErrorCallback& on_stream_error) {
    // Every way out releases the stream first, then closes the queue, which ends the writer.
    struct CloseQueue {
        BlockQueue& queue;
        ~CloseQueue() { queue.close(); }
    } close_queue{*queue};

    std::unique_ptr<AudioHost> host = make_host();
    std::unique_ptr<AudioInputDevice> device = host ? host->default_input_device() : nullptr;
    if (!device) {
        status.set_value(fail(CaptureError::unavailable("no default audio input device")));
        return;
    }
    auto config = device->default_input_config();
    if (!config) {
        status.set_value(fail(CaptureError::unavailable("no default input config: " + config.error())));
        return;
    }
    if (!is_captured(config->format)) {
        status.set_value(fail(CaptureError::unavailable("unsupported audio sample format: " +
                                                        std::string(sample_format_name(config->format)))));
        return;
    }
    auto stream = device->build_input_stream(*config, make_convert_samples(config->format, queue), on_stream_error);
    if (!stream) {
        status.set_value(fail(CaptureError::permission_denied("Microphone")));
        std::fprintf(stderr, "audio build_input_stream failed: %s\n", stream.error().c_str());
        return;
    }
    if (auto played = (*stream)->play(); !played) {
        status.set_value(fail(CaptureError::unavailable("failed to start audio stream: " + played.error())));
        return;
    }
    status.set_value(DeviceFormat{config->sample_rate, config->channels});
    while (!stop_flag->load()) std::this_thread::sleep_for(stop_poll);
    stream->reset();
}

// The system could not give us a thread; reported as a value so the caller can give up cleanly.
CaptureError thread_failure() { return CaptureError::other("failed to spawn thread"); }

}  // namespace

struct AudioCapture::WriterResult {
    std::optional<Result<std::uint64_t, CaptureError>> value;
};

AudioDataCallback make_convert_samples(SampleFormat format, std::shared_ptr<BlockQueue> queue) {
    return [format, queue = std::move(queue)](const void* samples, std::size_t count) {
        if (count == 0 || samples == nullptr) return;
        SampleBlock block;
        switch (format) {
        case SampleFormat::I16: block = convert_i16(static_cast<const std::int16_t*>(samples), count); break;
        case SampleFormat::U16: block = convert_u16(static_cast<const std::uint16_t*>(samples), count); break;
        case SampleFormat::I32: block = convert_i32(static_cast<const std::int32_t*>(samples), count); break;
        case SampleFormat::F32: block = convert_f32(static_cast<const float*>(samples), count); break;
        default: return;
        }
        // Full or closed: the block is dropped; the capture thread never waits.
        (void)queue->try_push(std::move(block));
    };
}

AudioCapture::AudioCapture() : AudioCapture(default_audio_host) {}

AudioCapture::AudioCapture(AudioHostFactory host) : m_host(std::move(host)) {}

AudioCapture::~AudioCapture() {
    if (m_running) (void)stop();  // nobody is left to take the audio details
}

Result<void, CaptureError> AudioCapture::start(SharedClock clock, const std::filesystem::path& output) {
    if (m_running) (void)stop();  // the earlier run's details are superseded by this one

    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto queue = std::make_shared<BlockQueue>(queue_blocks);
    auto status = std::make_shared<std::promise<Status>>();
    std::future<Status> reported = status->get_future();

    {
        std::lock_guard<std::mutex> lock(m_failure->mutex);
        m_failure->error.reset();
    }
    // Capture goes on after a stream error; the first one is kept, so the recorder can tell the
    // user that no more sound arrives.
    AudioErrorCallback on_stream_error = [failure = m_failure](const std::string& error) {
        std::fprintf(stderr, "audio stream error: %s\n", error.c_str());
        std::lock_guard<std::mutex> lock(failure->mutex);
        if (!failure->error) failure->error = error;
    };
    auto capture = spawn_thread("vx-audio-capture", [host = m_host, status, queue, stop_flag, on_stream_error] {
        run_audio_capture(host, *status, queue, stop_flag, on_stream_error);
    });
    if (!capture) return fail(thread_failure());
    // The thread drops its promise when it ends; one that ended without a word leaves it broken.
    status.reset();

    Status device;
    try {
        device = reported.get();
    } catch (const std::future_error&) {
        // The thread ended without a word (by an exception it has logged): the error says so.
        (void)capture->join();
        return fail(CaptureError::unavailable("audio capture thread exited before reporting status"));
    }
    if (!device) {
        (void)capture->join();  // it reported the device's failure, which is the one returned
        return fail(device.error());
    }

    auto result = std::make_shared<WriterResult>();
    const DeviceFormat format = *device;
    auto writer = spawn_thread("vx-audio-writer", [queue, output, format, result] {
        result->value = run_audio_writer(queue, output, format.sample_rate, format.channels);
    });
    if (!writer) {
        stop_flag->store(true);
        (void)capture->join();  // the refused writer is the failure reported
        return fail(thread_failure());
    }
    m_running = Running{stop_flag,       std::move(*capture), std::move(*writer), result,
                        clock->now_ms(), format.sample_rate,  format.channels};
    return {};
}

std::optional<std::string> AudioCapture::stream_failure() const {
    std::lock_guard<std::mutex> lock(m_failure->mutex);
    return m_failure->error;
}

Result<AudioInfo, CaptureError> AudioCapture::stop() {
    if (!m_running) return fail(CaptureError::unavailable("audio stop() called without a prior start()"));
    Running running = std::move(*m_running);
    m_running.reset();
    running.stop_flag->store(true);
    (void)running.capture_thread.join();  // a thread that threw has logged it itself

    std::uint64_t samples = 0;
    if (running.writer_thread.joinable()) {
        if (!running.writer_thread.join() || !running.writer_result->value)
            return fail(CaptureError::other("audio writer thread panicked"));
        samples = VX_TRY(std::move(*running.writer_result->value));
    }
    return AudioInfo{audio_duration_ms(samples, running.channels, running.sample_rate), running.started_ms,
                     running.sample_rate, running.channels};
}

}  // namespace vx::capture
