#ifndef __linux__
#error "PulseAudio input is for Linux builds"
#endif

// The audio input facility on PulseAudio: the server's default source, resolved to its name when
// the device is taken and captured by that name through a record stream on a threaded main loop.
// The loop's thread runs the data and error callbacks.

#include "capture/audio_input.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace vx::capture {

namespace {

// Owners of the client library's objects: each adopts the reference it is given. Unreferencing
// alone does not stop an object; its owner disconnects (or stops) it first, with the loop locked.
struct LoopFree {
    void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextUnref {
    void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct StreamUnref {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
using LoopPtr = std::unique_ptr<pa_threaded_mainloop, LoopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;

// pa_threaded_mainloop_lock held for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// One connection to the server: its main loop (started) and a ready context.
class PulseConnection {
public:
    static std::shared_ptr<PulseConnection> connect() {
        auto connection = std::shared_ptr<PulseConnection>(new PulseConnection());
        pa_threaded_mainloop* loop = connection->loop();
        if (loop == nullptr) return nullptr;
        connection->m_context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop), "Vistrel"));
        pa_context* context = connection->context();
        if (context == nullptr) return nullptr;
        pa_context_set_state_callback(context, &PulseConnection::on_state, connection.get());
        // No autospawn: without a running server there is simply no device.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
        if (pa_threaded_mainloop_start(loop) < 0) return nullptr;
        connection->m_started = true;
        LoopLock lock(loop);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) return connection;
            if (!PA_CONTEXT_IS_GOOD(state)) return nullptr;
            pa_threaded_mainloop_wait(loop);
        }
    }

    // The context goes first, disconnected and unreferenced under the loop's lock while the loop
    // runs; then the loop is stopped, and freed last.
    ~PulseConnection() {
        if (m_context) {
            std::unique_ptr<LoopLock> lock;
            if (m_started) lock = std::make_unique<LoopLock>(loop());
            pa_context_set_state_callback(context(), nullptr, nullptr);
            pa_context_disconnect(context());
            m_context.reset();
        }
        if (m_started) pa_threaded_mainloop_stop(loop());
    }

    pa_threaded_mainloop* loop() const { return m_loop.get(); }
    pa_context* context() const { return m_context.get(); }
    std::string last_error() const { return pa_strerror(pa_context_errno(context())); }

    // Waits, with the loop locked, until the operation is done.
    void wait_for(pa_operation* started) {
        const OperationPtr operation(started);
        if (!operation) return;
        while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop());
    }

private:
    PulseConnection() : m_loop(pa_threaded_mainloop_new()) {}

    static void on_state(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop(), 0);
    }

    // Declared before the context, so that it outlives it.
    LoopPtr m_loop;
    ContextPtr m_context;
    bool m_started = false;
};

pa_sample_format_t pulse_format(SampleFormat format) {
    switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    default: return PA_SAMPLE_FLOAT32NE;
    }
}

// The source's own format by the facility's names. Formats the names do not cover (A-law, mu-law,
// the other byte order) are captured as F32, which the server converts to.
SampleFormat sample_format_of(pa_sample_format_t format) {
    switch (format) {
    case PA_SAMPLE_S16NE: return SampleFormat::I16;
    case PA_SAMPLE_S32NE: return SampleFormat::I32;
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S24NE:
    case PA_SAMPLE_S24_32NE: return SampleFormat::I24;
    default: return SampleFormat::F32;
    }
}

class PulseStream final : public AudioInputStream {
public:
    PulseStream(std::shared_ptr<PulseConnection> connection, AudioDataCallback on_data, AudioErrorCallback on_error)
        : m_connection(std::move(connection)), m_on_data(std::move(on_data)), m_on_error(std::move(on_error)) {}

    // Disconnected and unreferenced under the loop's lock, so that no callback runs meanwhile.
    ~PulseStream() override {
        if (!m_stream) return;
        LoopLock lock(m_connection->loop());
        pa_stream_set_read_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_set_state_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_disconnect(m_stream.get());
        m_stream.reset();
    }

    Result<void, std::string> open(const std::string& source, const AudioInputConfig& config) {
        LoopLock lock(m_connection->loop());
        m_source = source;
        pa_sample_spec sample_format{pulse_format(config.format), config.sample_rate,
                                     static_cast<std::uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&sample_format)) return fail(std::string("invalid sample format"));
        m_sample_bytes = pa_sample_size(&sample_format);
        m_stream.reset(pa_stream_new(m_connection->context(), "Microphone", &sample_format, nullptr));
        pa_stream* stream = m_stream.get();
        if (stream == nullptr) return fail(m_connection->last_error());
        pa_stream_set_state_callback(stream, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream, &PulseStream::on_read, this);
        // Deliveries of about 20 ms. The source's own latency is left as its owner set it.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &sample_format));
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // The stream stays on this source: when it goes (the microphone unplugged) the server
        // would otherwise move the stream to another one, often the speakers' monitor, and record
        // that as the user's voice. Held in place, the stream fails instead, which is told.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) return fail(m_connection->last_error());
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return {};
            if (!PA_STREAM_IS_GOOD(state)) return fail(m_connection->last_error());
            pa_threaded_mainloop_wait(m_connection->loop());
        }
    }

    Result<void, std::string> play() override {
        LoopLock lock(m_connection->loop());
        m_success = -1;
        m_connection->wait_for(pa_stream_cork(m_stream.get(), 0, &PulseStream::on_success, this));
        if (m_success != 1) return fail(m_connection->last_error());
        return {};
    }

private:
    static void on_state(pa_stream* stream, void* raw) {
        auto* self = static_cast<PulseStream*>(raw);
        // Failed once running: the source went away ("Entity killed") or the server did.
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED && self->m_was_ready)
            self->m_on_error("the record stream on " + self->m_source + " ended: " + self->m_connection->last_error());
        if (pa_stream_get_state(stream) == PA_STREAM_READY) self->m_was_ready = true;
        pa_threaded_mainloop_signal(self->m_connection->loop(), 0);
    }

    static void on_success(pa_stream*, int success, void* raw) {
        auto* self = static_cast<PulseStream*>(raw);
        self->m_success = success;
        pa_threaded_mainloop_signal(self->m_connection->loop(), 0);
    }

    static void on_read(pa_stream* stream, size_t, void* raw) {
        auto* self = static_cast<PulseStream*>(raw);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                self->m_on_error(self->m_connection->last_error());
                return;
            }
            if (bytes == 0) return;
            // A hole (no data) is dropped like the bytes it stands for.
            if (data != nullptr) self->m_on_data(data, bytes / self->m_sample_bytes);
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<PulseConnection> m_connection;
    AudioDataCallback m_on_data;
    AudioErrorCallback m_on_error;
    StreamPtr m_stream;
    std::string m_source;
    std::size_t m_sample_bytes = 1;
    int m_success = -1;
    bool m_was_ready = false;
};

class PulseDevice final : public AudioInputDevice {
public:
    PulseDevice(std::shared_ptr<PulseConnection> connection, std::string source, pa_sample_spec sample_format)
        : m_connection(std::move(connection)), m_source(std::move(source)), m_spec(sample_format) {}

    Result<AudioInputConfig, std::string> default_input_config() override {
        return AudioInputConfig{m_spec.channels, m_spec.rate, sample_format_of(m_spec.format)};
    }

    Result<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const AudioInputConfig& config,
                                                                              AudioDataCallback on_data,
                                                                              AudioErrorCallback on_error) override {
        auto stream = std::make_unique<PulseStream>(m_connection, std::move(on_data), std::move(on_error));
        VX_TRY_VOID(stream->open(m_source, config));
        return std::unique_ptr<AudioInputStream>(std::move(stream));
    }

private:
    std::shared_ptr<PulseConnection> m_connection;
    std::string m_source;
    pa_sample_spec m_spec;
};

class PulseHost final : public AudioHost {
public:
    std::unique_ptr<AudioInputDevice> default_input_device() override {
        auto connection = PulseConnection::connect();
        if (!connection) return nullptr;
        struct Query {
            pa_threaded_mainloop* loop;
            std::string source;
            bool found = false;
            pa_sample_spec sample_format{};
        } query{connection->loop(), {}, false, {}};
        LoopLock lock(connection->loop());
        connection->wait_for(pa_context_get_server_info(
            connection->context(),
            [](pa_context*, const pa_server_info* info, void* raw) {
                auto* q = static_cast<Query*>(raw);
                if (info != nullptr && info->default_source_name != nullptr) q->source = info->default_source_name;
                pa_threaded_mainloop_signal(q->loop, 0);
            },
            &query));
        if (query.source.empty()) return nullptr;
        connection->wait_for(pa_context_get_source_info_by_name(
            connection->context(), query.source.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* raw) {
                auto* q = static_cast<Query*>(raw);
                if (eol == 0 && info != nullptr) {
                    q->found = true;
                    q->sample_format = info->sample_spec;
                }
                pa_threaded_mainloop_signal(q->loop, 0);
            },
            &query));
        if (!query.found) return nullptr;
        return std::make_unique<PulseDevice>(std::move(connection), query.source, query.sample_format);
    }
};

}  // namespace

std::unique_ptr<AudioHost> default_audio_host() { return std::make_unique<PulseHost>(); }

}  // namespace vx::capture
