/*
 * linear_drain pads the lagging source, reads both buffers through LinearSource up to the end of
 * the shorter one, and fills the MixerState ring with 16-bit samples. Each full ring is appended
 * to the caller's text as base64, and then whole seconds are trimmed from both buffers. MixerState
 * keeps the output position and the partly filled ring between calls, so each call must follow the
 * last on the same state and buffers.
 */
#pragma once
// The mix as it was before its sources were low-pass filtered: each source read between its two
// nearest samples (linear interpolation, no filter), with the same lag padding, chunking and
// whole-second trims. Only the audio benchmark's anchor, so that the filter's cost is measured
// beside it in the same run.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "audio_pcm.hpp"
#include "base/encoding.hpp"

namespace tesvar::bench {

using audio_pcm::kChunkSamples;
using audio_pcm::MixerState;
using audio_pcm::SampleBuffer;

// Counts the output positions the buffer covers, as samples × kOutputRate / rate; 480 samples at
// 48 kHz give 160. An empty buffer, or a rate that is zero, negative or NaN, gives 0.
inline uint64_t linear_positions(const SampleBuffer& buffer) {
    if (buffer.samples.empty() || !(buffer.rate > 0)) return 0;
    return audio_pcm::saturating_u64(static_cast<double>(buffer.samples.size()) * audio_pcm::kOutputRate / buffer.rate);
}

struct LinearSource {
    const float* samples;
    size_t length;
    double rate;
    uint64_t stride;  // rate / 16,000 when that is a whole number, else 0

    // The pointer and length are taken now, so the buffer must not grow or be trimmed while this
    // source is read.
    explicit LinearSource(const SampleBuffer& buffer)
        : samples(buffer.samples.data()), length(buffer.samples.size()), rate(buffer.rate) {
        const double whole = rate / audio_pcm::kOutputRate;
        // At 48 kHz the stride is 3, so samples are simply picked. At 44.1 kHz the ratio is
        // 2.75625, the stride is 0, and `at` interpolates.
        stride = whole >= 1 && whole <= 64 && whole == std::floor(whole) ? static_cast<uint64_t>(whole) : 0;
    }
    // An index past the end reads as silence, and the last sample blends with itself.
    float blend(uint64_t i, float frac) const {
        const float a = i < length ? samples[i] : 0.0f;
        const float b = i < length && i + 1 < length ? samples[i + 1] : a;
        return (b - a) * frac + a;
    }
    float at(uint64_t position) const {
        if (stride) return blend(stride * position, 0.0f);
        const double x = rate * static_cast<double>(static_cast<int64_t>(position)) / audio_pcm::kOutputRate;
        const auto i = static_cast<int64_t>(x);
        return blend(static_cast<uint64_t>(i), static_cast<float>(x - static_cast<double>(i)));
    }
};

// Clamps to [-1, 1] and scales negatives by 32768, so -1 maps to -32768 and 1 to 32767. NaN fails
// the first test and maps to -32768.
inline int16_t linear_pcm16(float mixed) {
    float v = mixed > -1.0f ? mixed : -1.0f;
    v = v < 1.0f ? v : 1.0f;
    return static_cast<int16_t>(static_cast<int32_t>(v * (v < 0 ? 32768.0f : 32767.0f)));
}

inline void linear_pad(SampleBuffer& buffer, uint64_t target) {
    if (!(buffer.rate > 0) || linear_positions(buffer) >= target) return;
    // Rounds up so that the padded buffer covers at least `target` positions. The resize only ever
    // grows the buffer, with zeros.
    const double samples = std::ceil(buffer.rate * static_cast<double>(target) / audio_pcm::kOutputRate);
    const uint64_t wanted = audio_pcm::saturating_u64(samples);
    if (wanted > buffer.samples.size()) buffer.samples.resize(wanted, 0.0f);
}

// Drops round(rate × seconds) samples from the front, never more than the buffer holds.
inline void linear_trim(SampleBuffer& buffer, uint64_t seconds) {
    const auto drop = std::min<uint64_t>(audio_pcm::saturating_u64(std::round(buffer.rate * static_cast<double>(seconds))),
                                         buffer.samples.size());
    buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

template <bool WithMicrophone>
void linear_mix(const LinearSource& system, const LinearSource& microphone, uint64_t first, size_t count, int16_t* out) {
    for (size_t k = 0; k < count; ++k)
        out[k] = linear_pcm16(system.at(first + k) + (WithMicrophone ? microphone.at(first + k) : 0.0f));
}

inline size_t linear_drain(SampleBuffer& system, SampleBuffer& microphone, bool microphone_present, MixerState& state,
                           std::string& chunks) {
    if (!(system.rate > 0)) system.rate = audio_pcm::kFallbackRate;
    if (!(microphone.rate > 0)) microphone.rate = audio_pcm::kFallbackRate;
    // A source more than kLagAllowance positions behind the other is filled with silence up to
    // that distance, so the mix keeps moving.
    if (microphone_present) {
        const uint64_t most = std::max(linear_positions(system), linear_positions(microphone));
        const uint64_t target = most > audio_pcm::kLagAllowance ? most - audio_pcm::kLagAllowance : 0;
        linear_pad(system, target);
        linear_pad(microphone, target);
    }
    uint64_t end = linear_positions(system);
    if (microphone_present) end = std::min(end, linear_positions(microphone));
    const LinearSource s(system), m(microphone);
    size_t made = 0;
    while (state.position < end) {
        // Fills only as much as the ring still lacks. A partial ring waits for the next call.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(end - state.position, kChunkSamples - state.ring_length));
        int16_t* out = state.ring.data() + state.ring_length;
        if (microphone_present)
            linear_mix<true>(s, m, state.position, count, out);
        else
            linear_mix<false>(s, m, state.position, count, out);
        state.position += count;
        state.ring_length += count;
        if (state.ring_length == kChunkSamples) {
            // Writes the samples low byte first, as little-endian 16-bit PCM.
            std::array<uint8_t, kChunkSamples * 2> bytes;
            for (size_t i = 0; i < kChunkSamples; ++i) {
                const auto sample = static_cast<uint16_t>(state.ring[i]);
                bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
                bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
            }
            platform::base64_encode_standard(bytes, chunks);
            state.ring_length = 0;
            ++made;
        }
    }
    // Trims whole seconds and moves the position back by the same amount, so the position stays an
    // index into the trimmed buffers.
    if (state.position >= audio_pcm::kTrimPositions) {
        const uint64_t seconds = state.position / audio_pcm::kTrimPositions;
        linear_trim(system, seconds);
        if (microphone_present) linear_trim(microphone, seconds);
        state.position -= seconds * audio_pcm::kTrimPositions;
    }
    return made;
}

}  // namespace tesvar::bench
