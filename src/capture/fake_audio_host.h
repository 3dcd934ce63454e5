#pragma once

// A scripted audio input facility for the microphone source's tests: a device with a chosen
// configuration whose stream delivers the given buffers from a thread of its own once played.

#include "capture/audio_input.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace vx::capture::testing_support {

struct FakeAudioScript {
    bool has_device = true;
    Result<AudioInputConfig, std::string> config = AudioInputConfig{2, 48'000, SampleFormat::F32};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::optional<std::string> stream_error;  // reported once while capturing
    std::vector<std::vector<float>> buffers;  // delivered in order after play
    // Live objects of the facility (host, device, stream), to see that nothing outlives a start.
    std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
};

class FakeStream final : public AudioInputStream {
public:
    FakeStream(const FakeAudioScript& script, AudioDataCallback on_data, AudioErrorCallback on_error)
        : m_script(script), m_on_data(std::move(on_data)), m_on_error(std::move(on_error)) {
        ++*m_script.alive;
    }
    ~FakeStream() override {
        if (m_thread.joinable()) m_thread.join();
        --*m_script.alive;
    }
    Result<void, std::string> play() override {
        if (m_script.play_error) return fail(*m_script.play_error);
        m_thread = std::thread([this] {
            if (m_script.stream_error) m_on_error(*m_script.stream_error);
            for (const auto& buffer : m_script.buffers) m_on_data(buffer.data(), buffer.size());
            m_on_data(nullptr, 0);
        });
        return {};
    }

private:
    FakeAudioScript m_script;
    AudioDataCallback m_on_data;
    AudioErrorCallback m_on_error;
    std::thread m_thread;
};

class FakeDevice final : public AudioInputDevice {
public:
    explicit FakeDevice(FakeAudioScript script) : m_script(std::move(script)) { ++*m_script.alive; }
    ~FakeDevice() override { --*m_script.alive; }
    Result<AudioInputConfig, std::string> default_input_config() override { return m_script.config; }
    Result<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const AudioInputConfig&,
                                                                              AudioDataCallback on_data,
                                                                              AudioErrorCallback on_error) override {
        if (m_script.build_error) return fail(*m_script.build_error);
        return std::unique_ptr<AudioInputStream>(
            std::make_unique<FakeStream>(m_script, std::move(on_data), std::move(on_error)));
    }

private:
    FakeAudioScript m_script;
};

class FakeHost final : public AudioHost {
public:
    explicit FakeHost(FakeAudioScript script) : m_script(std::move(script)) { ++*m_script.alive; }
    ~FakeHost() override { --*m_script.alive; }
    std::unique_ptr<AudioInputDevice> default_input_device() override {
        if (!m_script.has_device) return nullptr;
        return std::make_unique<FakeDevice>(m_script);
    }

private:
    FakeAudioScript m_script;
};

inline AudioHostFactory fake_host(FakeAudioScript script) {
    return [script] { return std::make_unique<FakeHost>(script); };
}

}  // namespace vx::capture::testing_support
