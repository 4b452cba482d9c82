#pragma once
// Mixing the captured sources into the speech service's format: 16 kHz mono 16-bit PCM in
// chunks of 320 samples (20 ms), each chunk the Base64 text of its 640 little-endian bytes. Each
// source is low-pass filtered to 16 kHz (audio_pcm_filter.hpp), so its output trails the source
// by kFilterDelay positions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_pcm_filter.hpp"

namespace tesvar::audio_pcm {

inline constexpr double kOutputRate = 16'000;
inline constexpr double kFallbackRate = 48'000;
inline constexpr uint64_t kLagAllowance = 3'200;  // positions (0.2 s)
inline constexpr size_t kChunkSamples = 320;
inline constexpr uint64_t kTrimPositions = 16'000;  // one second of output
inline constexpr double kBufferSeconds = 300;  // an undrained buffer stops growing here
// The most positions one drain mixes: all that kBufferSeconds of undrained sound gives. Buffers
// that claim more (written by someone else) give the rest to the next drains.
inline constexpr uint64_t kMostPositionsPerDrain = static_cast<uint64_t>(kBufferSeconds * kOutputRate);
// Positions kept in the buffers before the next one: the filter still reads their samples.
inline constexpr uint64_t kHistoryPositions = 2 * kFilterDelay;
inline constexpr size_t kChunkTextLength = 856;     // Base64 of 640 bytes

// One source's captured samples (mono, oldest first) and its rate in Hz (0 until it delivered).
struct SampleBuffer {
    std::vector<float> samples;
    double rate = 0;
};

// A source's samples in storage of fixed room that someone else owns (memory shared with the web
// process): `length` of the `capacity` floats at `samples` are held. Padding stops at the room.
struct FixedSampleBuffer {
    float* samples = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    double rate = 0;
};

// Carried from one drain to the next for the whole capture.
struct MixerState {
    std::array<int16_t, kChunkSamples> ring{};  // mixed samples not yet cut into a chunk
    size_t ring_length = 0;                     // fewer than kChunkSamples between drains
    uint64_t position = 0;                      // output positions produced from the buffers' contents
};

// Negative values and NaN give 0; values past the largest integer give the largest integer.
uint64_t saturating_u64(double value);

// Output positions a buffer can supply (none at a rate no source runs at).
uint64_t available_positions(const SampleBuffer& buffer);
uint64_t available_positions(const FixedSampleBuffer& buffer);

// Mixes what the buffers hold beyond the state's position, appends every finished chunk's text
// to `chunks` (kChunkTextLength characters each, no separator) and trims the buffers in whole
// seconds. Answers the number of chunks appended. The caller holds both buffers for the call.
// A rate of 0 (nothing delivered yet) is replaced by kFallbackRate and kept; a buffer at a rate
// no source runs at (is_source_rate) supplies nothing and is neither padded nor trimmed.
size_t drain_chunks_into(SampleBuffer& system, SampleBuffer& microphone, bool microphone_present, MixerState& state,
                         std::string& chunks);
size_t drain_chunks_into(FixedSampleBuffer& system, FixedSampleBuffer& microphone, bool microphone_present,
                         MixerState& state, std::string& chunks);

// The same, answering the chunk texts as a list.
std::vector<std::string> drain_chunks(SampleBuffer& system, SampleBuffer& microphone, bool microphone_present,
                                      MixerState& state);

}  // namespace tesvar::audio_pcm
