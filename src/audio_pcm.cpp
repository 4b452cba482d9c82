/*
 * Turns each source's float buffer into 16 kHz 16-bit PCM chunks of Base64 text. drain_into first
 * gives a rate to any source that has not delivered yet, then pads the lagging source with
 * silence. It mixes every output position from the state's position up to the last one all present
 * sources can supply, each source read through its rate's filter. Finished 320-sample rings become
 * chunk text, and whole seconds are then cut from the buffers' fronts while the position is
 * lowered by the same amount. The overloads of data_of, length_of, grow_to and drop_front let one
 * template serve both kinds of buffer.
 */
#include "audio_pcm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "base/encoding.hpp"

namespace tesvar::audio_pcm {

namespace {

// Clamped to -1..1, scaled by 32,768 below zero and 32,767 above, truncated toward zero. The
// clamped product cannot leave the 16-bit range, so no second clamp is needed; written with
// selects rather than branches, since the sign of speech changes every few samples.
int16_t to_pcm16(float mixed) {
    float v = mixed > -1.0f ? mixed : -1.0f;  // the larger of -1 and v (-1 for NaN)
    v = v < 1.0f ? v : 1.0f;
    // The scale keeps both ends in range: -1 gives -32,768 and 1 gives 32,767, while 0.5 gives
    // 16,383.5, truncated to 16,383.
    const float scale = v < 0 ? 32768.0f : 32767.0f;
    return static_cast<int16_t>(static_cast<int32_t>(v * scale));
}

// The two kinds of buffer as the mix reads, pads and trims them.
const float* data_of(const SampleBuffer& buffer) { return buffer.samples.data(); }
size_t length_of(const SampleBuffer& buffer) { return buffer.samples.size(); }
void grow_to(SampleBuffer& buffer, size_t length) { buffer.samples.resize(length, 0.0f); }
void drop_front(SampleBuffer& buffer, size_t count) {
    buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(count));
}

const float* data_of(const FixedSampleBuffer& buffer) { return buffer.samples; }
size_t length_of(const FixedSampleBuffer& buffer) { return buffer.length; }
// Padding never passes the capacity and never shortens the buffer, so a full buffer can stay short
// of the target.
void grow_to(FixedSampleBuffer& buffer, size_t length) {
    length = std::min(length, buffer.capacity);
    if (length > buffer.length) std::fill(buffer.samples + buffer.length, buffer.samples + length, 0.0f);
    buffer.length = std::max(buffer.length, length);
}
// The count must not exceed the length; trim_seconds clamps it before calling.
void drop_front(FixedSampleBuffer& buffer, size_t count) {
    std::copy(buffer.samples + count, buffer.samples + buffer.length, buffer.samples);
    buffer.length -= count;
}

// This converts samples to output positions: 48,000 samples at 48 kHz give 16,000 positions.
uint64_t positions_of(size_t length, double rate) {
    if (length == 0 || !is_source_rate(rate)) return 0;
    return saturating_u64(static_cast<double>(length) * kOutputRate / rate);
}

// A source as the mixing loop reads it: its samples through its rate's filter.
struct Source {
    const float* samples;
    size_t length;
    std::shared_ptr<const SourceFilter> filter;

    template <class Buffer>
    explicit Source(const Buffer& buffer)
        : samples(data_of(buffer)),
          length(length_of(buffer)),
          filter(is_source_rate(buffer.rate) ? SourceFilter::for_rate(static_cast<uint32_t>(buffer.rate)) : nullptr) {}

    // A source at a rate no filter exists for reads as silence.
    void run(uint64_t first, size_t count, float* out) const {
        if (filter) return filter->run(samples, length, first, count, out);
        std::fill(out, out + count, 0.0f);
    }
};

// Mixes `count` positions from `first` into `out`.
void mix(const Source& system, const Source* microphone, uint64_t first, size_t count, int16_t* out) {
    // Both arrays hold one chunk, so count must not exceed kChunkSamples; drain_into's step size
    // keeps it there.
    std::array<float, kChunkSamples> s, m;
    system.run(first, count, s.data());
    if (microphone) microphone->run(first, count, m.data());
    for (size_t k = 0; k < count; ++k) out[k] = to_pcm16(microphone ? s[k] + m[k] : s[k]);
}

// Each sample goes out low byte first, and its 640 bytes become 856 Base64 characters after what
// chunks already holds; drain_chunks relies on that when it slices.
void append_chunk(const std::array<int16_t, kChunkSamples>& ring, std::string& chunks) {
    std::array<uint8_t, kChunkSamples * 2> bytes;
    for (size_t i = 0; i < kChunkSamples; ++i) {
        const auto sample = static_cast<uint16_t>(ring[i]);
        bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    platform::base64_encode_standard(bytes, chunks);
}

// Appends silence until the buffer supplies `target` positions.
template <class Buffer>
void pad_to(Buffer& buffer, uint64_t target) {
    if (!is_source_rate(buffer.rate) || available_positions(buffer) >= target) return;
    // This is the sample count that supplies the target, rounded up; 3,200 positions at 48 kHz
    // need 9,600 samples.
    const uint64_t wanted = saturating_u64(std::ceil(buffer.rate * static_cast<double>(target) / kOutputRate));
    if (wanted > length_of(buffer)) grow_to(buffer, static_cast<size_t>(wanted));
}

template <class Buffer>
void trim_seconds(Buffer& buffer, uint64_t seconds) {
    if (!is_source_rate(buffer.rate)) return;
    // Samples are dropped at rate times seconds, clamped to what the buffer holds; at 48 kHz, two
    // seconds drop 96,000 samples.
    const uint64_t drop = std::min<uint64_t>(saturating_u64(std::round(buffer.rate * static_cast<double>(seconds))),
                                             length_of(buffer));
    drop_front(buffer, static_cast<size_t>(drop));
}

template <class Buffer>
size_t drain_into(Buffer& system, Buffer& microphone, bool microphone_present, MixerState& state, std::string& chunks) {
    // The fallback rate is written into the buffer and stays there for later drains.
    if (!(system.rate > 0)) system.rate = kFallbackRate;
    if (!(microphone.rate > 0)) microphone.rate = kFallbackRate;

    // A stalled source can hold the mix back by at most 0.2 s. With the system at 20,000 positions
    // and the microphone at 10,000, the target is 16,800, so the microphone is padded to 16,800
    // and the mix runs to 16,800.
    if (microphone_present) {
        const uint64_t most = std::max(available_positions(system), available_positions(microphone));
        const uint64_t target = most > kLagAllowance ? most - kLagAllowance : 0;
        pad_to(system, target);
        pad_to(microphone, target);
    }

    uint64_t end = available_positions(system);
    if (microphone_present) end = std::min(end, available_positions(microphone));
    // If the buffers supply fewer positions than already produced, the loop below does nothing.
    if (end > state.position && end - state.position > kMostPositionsPerDrain) end = state.position + kMostPositionsPerDrain;

    size_t made = 0;
    const Source system_source(system);
    std::optional<Source> microphone_source;
    if (microphone_present) microphone_source.emplace(microphone);
    while (state.position < end) {
        // Each step fills the ring at most to a whole chunk. With 100 samples held and 1,000
        // positions due, the steps are 220, 320, 320 and 140, which gives three chunks and leaves
        // 140 in the ring.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(end - state.position, kChunkSamples - state.ring_length));
        mix(system_source, microphone_source ? &*microphone_source : nullptr, state.position, count,
            state.ring.data() + state.ring_length);
        state.position += count;
        state.ring_length += count;
        if (state.ring_length == kChunkSamples) {
            append_chunk(state.ring, chunks);
            state.ring_length = 0;
            ++made;
        }
    }

    // Whole seconds go, so that for whole-number rates the samples removed match the positions
    // given up exactly and the filter's grid does not drift; what the filter still reads stays.
    if (state.position >= kTrimPositions + kHistoryPositions) {
        const uint64_t seconds = (state.position - kHistoryPositions) / kTrimPositions;
        trim_seconds(system, seconds);
        if (microphone_present) trim_seconds(microphone, seconds);
        // The position counts from the buffers' first sample, so it has to fall by exactly what
        // the trim removed; otherwise the filter would read the wrong samples.
        state.position -= seconds * kTrimPositions;
    }
    return made;
}

}  // namespace

uint64_t saturating_u64(double value) {
    if (!(value > 0)) return 0;
    // This is 2^64. Anything below it casts without overflow, and NaN has already returned 0
    // through the check above.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

uint64_t available_positions(const SampleBuffer& buffer) { return positions_of(buffer.samples.size(), buffer.rate); }
uint64_t available_positions(const FixedSampleBuffer& buffer) { return positions_of(buffer.length, buffer.rate); }

size_t drain_chunks_into(SampleBuffer& system, SampleBuffer& microphone, bool microphone_present, MixerState& state,
                         std::string& chunks) {
    return drain_into(system, microphone, microphone_present, state, chunks);
}

size_t drain_chunks_into(FixedSampleBuffer& system, FixedSampleBuffer& microphone, bool microphone_present,
                         MixerState& state, std::string& chunks) {
    return drain_into(system, microphone, microphone_present, state, chunks);
}

std::vector<std::string> drain_chunks(SampleBuffer& system, SampleBuffer& microphone, bool microphone_present,
                                      MixerState& state) {
    std::string joined;
    const size_t count = drain_chunks_into(system, microphone, microphone_present, state, joined);
    std::vector<std::string> texts;
    texts.reserve(count);
    // The single joined string is cut back into one text of kChunkTextLength characters per chunk
    // made.
    for (size_t i = 0; i < count; ++i) texts.push_back(joined.substr(i * kChunkTextLength, kChunkTextLength));
    return texts;
}

}  // namespace tesvar::audio_pcm
