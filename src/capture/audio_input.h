#pragma once

// The audio input facility under the microphone source: the default input device, its default
// configuration, and an input stream that calls back with every buffer it captures. PulseAudio on
// Linux, WASAPI on Windows; tests put a scripted facility in their place.
//
// The callbacks run on a thread of the facility's own and must never block.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vx::capture {

enum class SampleFormat : unsigned char {
    I8,
    I16,
    I24,
    I32,
    I64,
    U8,
    U16,
    U24,
    U32,
    U64,
    F32,
    F64,
    DsdU8,
    DsdU16,
    DsdU32
};

// "I16", "F32", "DsdU8"...
std::string_view sample_format_name(SampleFormat format);

struct AudioInputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// `samples` points at `count` interleaved samples of the stream's format.
using AudioDataCallback = std::function<void(const void* samples, std::size_t count)>;
using AudioErrorCallback = std::function<void(const std::string& error)>;

class AudioInputStream {
public:
    // Stops capture and releases both callbacks before it returns.
    virtual ~AudioInputStream() = default;
    [[nodiscard]] virtual Result<void, std::string> play() = 0;
};

class AudioInputDevice {
public:
    virtual ~AudioInputDevice() = default;
    [[nodiscard]] virtual Result<AudioInputConfig, std::string> default_input_config() = 0;
    // With the facility's default buffer size.
    [[nodiscard]] virtual Result<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(
        const AudioInputConfig& config, AudioDataCallback on_data, AudioErrorCallback on_error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Nothing when the system has no default input device (or no sound service at all).
    virtual std::unique_ptr<AudioInputDevice> default_input_device() = 0;
};

using AudioHostFactory = std::function<std::unique_ptr<AudioHost>()>;

// The platform's facility; made on the capture thread, which owns everything it hands out.
std::unique_ptr<AudioHost> default_audio_host();

}  // namespace vx::capture
