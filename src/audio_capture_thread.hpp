#pragma once
// The audio capture thread: one thread for the whole process owns the capture streams (system
// audio as a loopback of the default output, optionally a microphone), keeps at most one capture
// running, and serves Start and Cancel one at a time from a bounded command channel. The running
// capture's mix is drained by whoever asks, at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_pcm.hpp"
#include "desktop/audio.hpp"
#include "base/result.hpp"

namespace tesvar::audio_capture {

// The log target and the thread's name are the ones the product's logs and tools know on every
// platform, whatever backend captures.
inline constexpr std::string_view kLogTarget = "tesvar_lib::windows_audio_capture";
inline constexpr std::string_view kThreadName = "tesvar-windows-audio";
inline constexpr size_t kCommandCapacity = 8;
using audio_pcm::kBufferSeconds;

// The successful reply of Start.
struct StartInfo {
    bool microphone = false;                       // a microphone stream runs
    std::optional<std::string> microphone_error;   // why no microphone is captured
    std::optional<std::string> microphone_device;  // the microphone being captured
    std::optional<std::string> microphone_notice;  // a named microphone was replaced by the default
};

// Requests to the capture thread. They block until the thread answers (run them on the blocking
// pool) and start the thread when none runs yet. The outer error tells that the request could not
// be made at all (the thread could not be started); the inner result is the thread's reply.
Result<Result<StartInfo>> request_start(std::shared_ptr<platform::AudioHost> host,
                                        std::optional<std::string> microphone_name, bool include_microphone);
// Whether or not a capture ran; a thread that is gone or does not answer is ignored.
Status request_cancel();

// The chunks of the running capture mixed since the last drain, on the calling thread. Throws
// only what the mix throws (no memory), after which both buffers count as unavailable.
Result<std::vector<std::string>> drain_capture();

// What one data callback does with a delivery: mono frames (the mean of each frame's channels)
// appended at `rate`, up to kBufferSeconds of samples; a trailing partial frame is ignored.
void append_capture_samples(audio_pcm::SampleBuffer& buffer, const platform::AudioSamples& samples, uint16_t channels,
                            double rate);
void append_capture_samples(audio_pcm::FixedSampleBuffer& buffer, const platform::AudioSamples& samples, uint16_t channels,
                            double rate);

}  // namespace tesvar::audio_capture
