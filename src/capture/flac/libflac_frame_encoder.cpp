// The frame encoder on libFLAC's stream encoder. libFLAC also writes a stream head of its own
// (marker, STREAMINFO, VORBIS_COMMENT) through the write callback, flagged by a sample count of 0;
// those bytes are dropped, since the writer keeps its own 42-byte head.

#include "capture/flac_frame_encoder.h"

#include <FLAC/stream_encoder.h>

#include <optional>
#include <string>
#include <utility>

namespace vx::capture {

namespace {

class LibFlacFrameEncoder final : public FlacFrameEncoder {
public:
    explicit LibFlacFrameEncoder(FrameSink sink) : m_sink(std::move(sink)), m_encoder(FLAC__stream_encoder_new()) {}
    ~LibFlacFrameEncoder() override {
        // Deleting an unfinished encoder flushes it; nothing may reach the sink by then.
        m_closed = true;
        if (m_encoder != nullptr) FLAC__stream_encoder_delete(m_encoder);
    }
    LibFlacFrameEncoder(const LibFlacFrameEncoder&) = delete;
    LibFlacFrameEncoder& operator=(const LibFlacFrameEncoder&) = delete;

    Result<void, CaptureError> configure(std::uint32_t sample_rate, std::uint16_t channels) {
        if (m_encoder == nullptr) return fail(CaptureError::other("flac config invalid: out of memory"));
        FLAC__StreamEncoder* e = m_encoder;
        // The format's limits, not the streamable subset's: the head is checked against the same. The
        // encoder always computes an MD5 (libFLAC has no switch for it); the head written is ours, with none.
        const bool accepted = FLAC__stream_encoder_set_verify(e, false) &&
                              FLAC__stream_encoder_set_streamable_subset(e, false) &&
                              FLAC__stream_encoder_set_channels(e, channels) &&
                              FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
                              FLAC__stream_encoder_set_sample_rate(e, sample_rate) &&
                              FLAC__stream_encoder_set_blocksize(e, 4096) &&
                              FLAC__stream_encoder_set_do_mid_side_stereo(e, true) &&
                              FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
                              FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") &&
                              FLAC__stream_encoder_set_max_lpc_order(e, 10) &&
                              FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
                              FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false) &&
                              FLAC__stream_encoder_set_do_escape_coding(e, false) &&
                              FLAC__stream_encoder_set_do_exhaustive_model_search(e, false) &&
                              FLAC__stream_encoder_set_min_residual_partition_order(e, 0) &&
                              FLAC__stream_encoder_set_max_residual_partition_order(e, 4) &&
                              FLAC__stream_encoder_set_rice_parameter_search_dist(e, 0);
        if (!accepted) return fail(CaptureError::other(std::string("flac config invalid: ") + state_text()));
        const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(e, &LibFlacFrameEncoder::on_write,
                                                                                      nullptr, nullptr, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            std::string reason = FLAC__StreamEncoderInitStatusString[status];
            if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
                reason += std::string(" (") + state_text() + ")";
            return fail(CaptureError::other("flac stream init failed: " + reason));
        }
        return {};
    }

    Result<void, CaptureError> encode(const std::int32_t* interleaved, std::uint32_t sample_frames) override {
        if (FLAC__stream_encoder_process_interleaved(m_encoder, interleaved, sample_frames)) return {};
        return fail(failure());
    }

    Result<void, CaptureError> finish() override {
        if (FLAC__stream_encoder_finish(m_encoder)) return {};
        return fail(failure());
    }

private:
    const char* state_text() const { return FLAC__stream_encoder_get_resolved_state_string(m_encoder); }

    CaptureError failure() {
        if (m_sink_error) return *std::exchange(m_sink_error, std::nullopt);
        return CaptureError::other(std::string("flac frame encode failed: ") + state_text());
    }

    static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                   uint32_t samples, uint32_t, void* client) {
        auto* self = static_cast<LibFlacFrameEncoder*>(client);
        if (samples == 0 || self->m_closed) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        try {
            auto written = self->m_sink(std::string_view(reinterpret_cast<const char*>(buffer), bytes), samples);
            if (written) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
            self->m_sink_error = std::move(written.error());
        } catch (...) {
            self->m_sink_error = CaptureError::other("flac frame encode failed: frame sink failed");
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    FrameSink m_sink;
    FLAC__StreamEncoder* m_encoder;
    bool m_closed = false;
    std::optional<CaptureError> m_sink_error;
};

}  // namespace

Result<std::unique_ptr<FlacFrameEncoder>, CaptureError> make_flac_frame_encoder(std::uint32_t sample_rate,
                                                                                std::uint16_t channels,
                                                                                FlacFrameEncoder::FrameSink sink) {
    auto encoder = std::make_unique<LibFlacFrameEncoder>(std::move(sink));
    VX_TRY_VOID(encoder->configure(sample_rate, channels));
    return std::unique_ptr<FlacFrameEncoder>(std::move(encoder));
}

}  // namespace vx::capture
