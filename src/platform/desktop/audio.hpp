#pragma once
// Audio capture devices: the default endpoints, the input endpoints, each endpoint's default
// format, and capture streams served by a worker thread each. A stream on an output endpoint
// captures what it plays (loopback).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

enum class AudioDataFlow : uint8_t { output, input };

enum class SampleFormat : uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat format);

struct AudioStreamConfig {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// One delivery of interleaved samples in the stream's format.
using AudioSamples = std::variant<std::span<const float>, std::span<const int16_t>, std::span<const uint16_t>>;

// Called on the stream's worker thread.
using AudioDataCallback = std::function<void(const AudioSamples& samples)>;
using AudioErrorCallback = std::function<void(const std::string& error)>;

class AudioStream {
public:
    virtual ~AudioStream() = default;  // implementations close on destruction
    virtual Status play() = 0;
    // Stops the stream and waits for its worker thread: no callback runs once it returns.
    virtual void close() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // The name a person reads (and chooses by).
    virtual Result<std::string> name() const = 0;
    virtual AudioDataFlow data_flow() const = 0;
    virtual Result<AudioStreamConfig> default_config() const = 0;
    virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioStreamConfig& config,
                                                                    AudioDataCallback on_data,
                                                                    AudioErrorCallback on_error) = 0;
};

using AudioDeviceHandle = std::shared_ptr<AudioDevice>;

// The desktop's audio layer (a desktop service, see App::service).
class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The default endpoint of a direction, or null when there is none.
    virtual AudioDeviceHandle default_device(AudioDataFlow flow) = 0;
    // The endpoints that capture, in the platform's order.
    virtual Result<std::vector<AudioDeviceHandle>> input_devices() = 0;
};

}  // namespace tesvar::platform
