#pragma once
// An in-memory audio layer: devices with scripted names and formats, streams whose worker thread
// delivers the samples a test plays, and failures the test switches on.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/audio.hpp"

namespace tesvar::fakes {

using namespace tesvar::platform;

class FakeAudioStream;

class FakeAudioDevice final : public AudioDevice, public std::enable_shared_from_this<FakeAudioDevice> {
public:
    FakeAudioDevice(std::string name, AudioDataFlow flow, AudioStreamConfig config);

    Result<std::string> name() const override;
    AudioDataFlow data_flow() const override { return flow_; }
    Result<AudioStreamConfig> default_config() const override;
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioStreamConfig& config, AudioDataCallback on_data,
                                                            AudioErrorCallback on_error) override;

    // Test controls: set before the device is used.
    std::optional<std::string> name_error;
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;

    // Hands samples to the playing stream's worker and waits until its callback returned.
    // False when no stream plays on this device.
    bool play(std::vector<float> interleaved);
    bool play(std::vector<int16_t> interleaved);
    bool play(std::vector<uint16_t> interleaved);
    // Makes the playing stream report an error from its worker.
    bool report_error(std::string error);

    int streams_built() const;
    int streams_open() const;

private:
    friend class FakeAudioStream;
    using Samples = std::variant<std::vector<float>, std::vector<int16_t>, std::vector<uint16_t>>;
    bool deliver(Samples samples);

    std::string name_;
    AudioDataFlow flow_;
    AudioStreamConfig config_;
    mutable std::mutex mutex_;
    FakeAudioStream* playing_ = nullptr;
    int built_ = 0;
    int open_ = 0;
};

class FakeAudioHost final : public AudioHost {
public:
    AudioDeviceHandle default_device(AudioDataFlow flow) override;
    Result<std::vector<AudioDeviceHandle>> input_devices() override;

    std::shared_ptr<FakeAudioDevice> add_output(std::string name, AudioStreamConfig config = {2, 48'000, SampleFormat::F32});
    std::shared_ptr<FakeAudioDevice> add_input(std::string name, AudioStreamConfig config = {1, 44'100, SampleFormat::F32});

    // Set before use. Devices are listed in the order they were added.
    std::vector<std::shared_ptr<FakeAudioDevice>> devices;
    std::shared_ptr<FakeAudioDevice> default_output;
    std::shared_ptr<FakeAudioDevice> default_input;
    std::optional<std::string> list_error;
    std::optional<std::string> list_exception;  // thrown as std::runtime_error, as a broken layer might
};

}  // namespace tesvar::fakes
