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
#include <utility>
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

// The process's one capture thread, as its requesters reach it. Its requests block until the
// thread answers: run them on the blocking pool.
class CaptureThread {
public:
    Result<StartInfo> start(std::shared_ptr<platform::AudioHost> host, std::optional<std::string> microphone_name,
                            bool include_microphone) const;
    // Whether or not a capture ran; a thread that is gone or does not answer is ignored.
    void cancel() const;

    struct Commands;  // the sending end of its command channel

private:
    friend Result<CaptureThread> capture_thread();
    explicit CaptureThread(std::shared_ptr<Commands> commands) : commands_(std::move(commands)) {}

    std::shared_ptr<Commands> commands_;
};

// The capture thread, started by the first call; fails only when it cannot be started (the
// next call tries again).
Result<CaptureThread> capture_thread();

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
