#include "audio_pcm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base64.hpp"

namespace tesvar::audio_pcm {

namespace {

// Negative values and NaN give 0; values past the largest integer give the largest integer.
uint64_t saturating_u64(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

int16_t to_pcm16(float mixed) {
    const float v = std::min(1.0f, std::max(-1.0f, mixed));
    float scaled = v < 0 ? v * 32768.0f : v * 32767.0f;
    scaled = std::clamp(scaled, -32768.0f, 32767.0f);
    return static_cast<int16_t>(scaled);
}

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
void pad_to(SampleBuffer& buffer, uint64_t target) {
    if (!(buffer.rate > 0) || available_positions(buffer) >= target) return;
    const uint64_t wanted = saturating_u64(std::ceil(buffer.rate * static_cast<double>(target) / kOutputRate));
    if (wanted > buffer.samples.size()) buffer.samples.resize(wanted, 0.0f);
}

void trim_seconds(SampleBuffer& buffer, uint64_t seconds) {
    const uint64_t drop = std::min<uint64_t>(saturating_u64(std::round(buffer.rate * static_cast<double>(seconds))),
                                             buffer.samples.size());
    buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

}  // namespace

float interpolate_at(std::span<const float> samples, double rate, uint64_t position) {
    if (samples.empty() || !(rate > 0)) return 0.0f;
    const double x = rate * static_cast<double>(position) / kOutputRate;
    const uint64_t i = saturating_u64(std::floor(x));
    const auto frac = static_cast<float>(x - static_cast<double>(i));
    const size_t length = samples.size();
    const float a = i < length ? samples[i] : 0.0f;
    const float b = i < length && i + 1 < length ? samples[i + 1] : a;
    return (b - a) * frac + a;
}

uint64_t available_positions(const SampleBuffer& buffer) {
    if (buffer.samples.empty() || !(buffer.rate > 0)) return 0;
    return saturating_u64(std::floor(static_cast<double>(buffer.samples.size()) * kOutputRate / buffer.rate));
}

size_t drain_chunks_into(SampleBuffer& system, SampleBuffer& microphone, bool microphone_present, MixerState& state,
                         std::string& chunks) {
    if (!(system.rate > 0)) system.rate = kFallbackRate;
    if (!(microphone.rate > 0)) microphone.rate = kFallbackRate;

    if (microphone_present) {
        const uint64_t most = std::max(available_positions(system), available_positions(microphone));
        const uint64_t target = most > kLagAllowance ? most - kLagAllowance : 0;
        pad_to(system, target);
        pad_to(microphone, target);
    }

    uint64_t end = available_positions(system);
    if (microphone_present) end = std::min(end, available_positions(microphone));

    size_t made = 0;
    const std::span<const float> system_samples(system.samples);
    const std::span<const float> microphone_samples(microphone.samples);
    for (uint64_t& position = state.position; position < end; ++position) {
        const float s = interpolate_at(system_samples, system.rate, position);
        const float m = microphone_present ? interpolate_at(microphone_samples, microphone.rate, position) : 0.0f;
        state.ring[state.ring_length++] = to_pcm16(s + m);
        if (state.ring_length == kChunkSamples) {
            append_chunk(state.ring, chunks);
            state.ring_length = 0;
            ++made;
        }
    }

    if (state.position >= kTrimPositions) {
        const uint64_t seconds = state.position / kTrimPositions;
        trim_seconds(system, seconds);
        if (microphone_present) trim_seconds(microphone, seconds);
        state.position -= seconds * kTrimPositions;
    }
    return made;
}

std::vector<std::string> drain_chunks(SampleBuffer& system, SampleBuffer& microphone, bool microphone_present,
                                      MixerState& state) {
    std::string joined;
    const size_t count = drain_chunks_into(system, microphone, microphone_present, state, joined);
    std::vector<std::string> texts;
    texts.reserve(count);
    for (size_t i = 0; i < count; ++i) texts.push_back(joined.substr(i * kChunkTextLength, kChunkTextLength));
    return texts;
}

}  // namespace tesvar::audio_pcm
