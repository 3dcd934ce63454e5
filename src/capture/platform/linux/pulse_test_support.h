#pragma once

// For tests on the test desktop's PulseAudio (scripts/lib/desktop-session: a 440 Hz sine "vmic"
// as the default source): pactl, a sine source of the test's own that it can unplug, and an
// "audio.flac" decoded by libFLAC into its first channel's pitch, block by block.

#include "common/child_process.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::capture::testing {

// pactl's output without the line break, or nothing when it failed.
inline std::optional<std::string> pactl(std::vector<std::string> args) {
    ChildOptions options;
    options.program = "pactl";
    options.args = std::move(args);
    auto ran = run_collecting(options);
    if (!ran || ran->exit_code != 0) return std::nullopt;
    std::string out = ran->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The test desktop's own sound server, its sine microphone the default source.
inline bool desktop_sine_source() {
    auto source = pactl({"get-default-source"});
    return source && *source == "vmic";
}

// A sine source of the test's own, made the default so that a capture started now takes it; the
// desktop's "vmic" is the default again once the capture has its device (see give_back_default),
// so the server has another source it could move a stream to when this one goes. Unloaded, and
// "vmic" made the default again, at the latest when the object goes.
class UnpluggableSine {
public:
    UnpluggableSine(const std::string& name, unsigned frequency) {
        auto index = pactl({"load-module", "module-sine-source", "source_name=" + name, "rate=48000",
                            "frequency=" + std::to_string(frequency)});
        if (!index) return;
        m_module = *index;
        m_default = pactl({"set-default-source", name}).has_value();
    }
    ~UnpluggableSine() {
        unplug();
        give_back_default();
    }
    UnpluggableSine(const UnpluggableSine&) = delete;
    UnpluggableSine& operator=(const UnpluggableSine&) = delete;

    bool ready() const { return !m_module.empty() && m_default; }
    bool give_back_default() { return pactl({"set-default-source", "vmic"}).has_value(); }
    // The microphone pulled out: its source removed from the server.
    bool unplug() {
        if (m_module.empty()) return true;
        const bool unloaded = pactl({"unload-module", m_module}).has_value();
        m_module.clear();
        return unloaded;
    }

private:
    std::string m_module;
    bool m_default = false;
};

struct DecodedFlac {
    bool ok = false;
    FLAC__StreamMetadata_StreamInfo info{};
    std::vector<std::uint32_t> blocks;
    std::vector<std::int32_t> first_channel;
};

// The whole file through libFLAC; `ok` only when it decoded to its end without an error.
inline DecodedFlac decode_flac(const std::filesystem::path& path) {
    struct Decoding {
        DecodedFlac out;
        bool damaged = false;
    } decoding;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr) return decoding.out;
    auto on_write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                       void* raw) {
        auto& out = static_cast<Decoding*>(raw)->out;
        out.blocks.push_back(frame->header.blocksize);
        out.first_channel.insert(out.first_channel.end(), buffer[0], buffer[0] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto on_metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* raw) {
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        static_cast<Decoding*>(raw)->out.info = m->data.stream_info;
    };
    auto on_error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* raw) {
        static_cast<Decoding*>(raw)->damaged = true;
    };
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), on_write, on_metadata, on_error, &decoding) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
        decoding.out.ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) && !decoding.damaged;
    FLAC__stream_decoder_delete(decoder);
    return decoding.out;
}

// The pitch of each stretch of `block` samples (the last, shorter one too when it holds at least a
// quarter block), by zero crossings; 0 for a silent stretch.
inline std::vector<double> pitches(const DecodedFlac& decoded, std::size_t block = 4096) {
    std::vector<double> found;
    const auto& samples = decoded.first_channel;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const std::size_t end = std::min(samples.size(), at + block);
        if (end - at < block / 4) break;
        std::int32_t loudest = 0;
        std::size_t crossings = 0;
        for (std::size_t i = at; i < end; ++i) {
            loudest = std::max(loudest, std::abs(samples[i]));
            if (i > at && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        }
        const double seconds = static_cast<double>(end - at) / decoded.info.sample_rate;
        found.push_back(loudest < 64 ? 0.0 : static_cast<double>(crossings) / 2.0 / seconds);
    }
    return found;
}

}  // namespace vx::capture::testing
