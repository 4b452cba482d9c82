#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "audio_pcm.hpp"
#include "fakes/pcm_chunks.hpp"

namespace tesvar::audio_pcm {
namespace {

using testing::decode_chunk;
using testing::decode_chunks;

SampleBuffer buffer_of(size_t length, double rate, float value = 0.25f) { return {std::vector<float>(length, value), rate}; }

TEST(DrainChunks, OneCall) {
    struct Case {
        const char* name;
        SampleBuffer system;
        bool microphone_present;
        SampleBuffer microphone;
        size_t chunks, ring;
        uint64_t position;
        size_t system_left, microphone_left;
    };
    // 44.1 kHz samples a microphone needs to sit 1,800 positions behind 8,000 system positions.
    const size_t behind = 17'089;
    const Case cases[] = {
        {"0.1 s at 48 kHz", buffer_of(4'800, 48'000), false, {}, 5, 0, 1'600, 4'800, 0},
        {"1,000 samples give 333 positions", buffer_of(1'000, 48'000), false, {}, 1, 13, 333, 1'000, 0},
        {"0.1 s at 44.1 kHz", buffer_of(4'410, 44'100), false, {}, 5, 0, 1'600, 4'410, 0},
        {"unknown rate counts as 48 kHz", buffer_of(4'800, 0), false, {}, 5, 0, 1'600, 4'800, 0},
        {"silent microphone is padded 0.2 s behind", buffer_of(24'000, 48'000), true, {}, 15, 0, 4'800, 24'000, 14'400},
        {"microphone less than 0.2 s behind waits", buffer_of(24'000, 48'000), true, buffer_of(behind, 44'100), 19, 120,
         6'200, 24'000, behind},
        {"a second at 48 kHz is trimmed", buffer_of(48'000, 48'000), false, {}, 50, 0, 0, 0, 0},
        {"a second at 44.1 kHz is trimmed", buffer_of(45'100, 44'100), false, {}, 51, 42, 362, 1'000, 0},
        {"both sources trimmed by their rates", buffer_of(48'000, 48'000), true, buffer_of(44'100, 44'100), 50, 0, 0, 0, 0},
        {"nothing captured", {}, false, {}, 0, 0, 0, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        MixerState state;
        const auto texts = drain_chunks(c.system, c.microphone, c.microphone_present, state);
        EXPECT_EQ(texts.size(), c.chunks);
        EXPECT_EQ(state.ring_length, c.ring);
        EXPECT_EQ(state.position, c.position);
        EXPECT_EQ(c.system.samples.size(), c.system_left);
        EXPECT_EQ(c.microphone.samples.size(), c.microphone_left);
        EXPECT_GT(c.system.rate, 0);  // a missing rate is replaced and kept
        for (const auto& text : texts) {
            EXPECT_EQ(text.size(), kChunkTextLength);
            EXPECT_EQ(decode_chunk(text).size(), kChunkSamples);
        }
    }
}

TEST(DrainChunks, StoresTheFallbackRate) {
    SampleBuffer system = buffer_of(10, 0);
    SampleBuffer microphone;
    MixerState state;
    drain_chunks(system, microphone, false, state);
    EXPECT_EQ(system.rate, 48'000);
    EXPECT_EQ(microphone.rate, 48'000);
}

TEST(DrainChunks, RingCarriesTheRemainderToTheNextCall) {
    SampleBuffer system = buffer_of(1'000, 48'000);
    SampleBuffer microphone;
    MixerState state;
    EXPECT_EQ(drain_chunks(system, microphone, false, state).size(), 1u);
    EXPECT_EQ(state.ring_length, 13u);
    system.samples.resize(3'000, 0.25f);
    EXPECT_EQ(drain_chunks(system, microphone, false, state).size(), 2u);
    EXPECT_EQ(state.position, 1'000u);
    EXPECT_EQ(state.ring_length, 40u);
    EXPECT_TRUE(drain_chunks(system, microphone, false, state).empty());
    EXPECT_EQ(state.ring_length, 40u);
}

TEST(DrainChunks, MixesClampsAndScales) {
    struct Case {
        float system, microphone;
        int16_t expected;
    };
    const Case cases[] = {{0.8f, 0.7f, 32'767}, {-0.9f, -0.9f, -32'768}, {0.5f, 0.0f, 16'383}, {-0.5f, 0.0f, -16'384},
                          {0.25f, -0.25f, 0}};
    for (const auto& c : cases) {
        SampleBuffer system = buffer_of(960, 48'000, c.system);
        SampleBuffer microphone = buffer_of(882, 44'100, c.microphone);
        MixerState state;
        const auto samples = decode_chunks(drain_chunks(system, microphone, true, state));
        ASSERT_EQ(samples.size(), kChunkSamples);
        for (const auto sample : samples) ASSERT_EQ(sample, c.expected) << c.system << " + " << c.microphone;
    }
}

TEST(InterpolateAt, ReadsBetweenSourceSamples) {
    std::vector<float> ramp(4'410);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    EXPECT_FLOAT_EQ(interpolate_at(ramp, 44'100, 1), 2.75625f);  // x = 2.75625: samples 2 and 3
    EXPECT_FLOAT_EQ(interpolate_at(ramp, 48'000, 2), 6.0f);
    EXPECT_FLOAT_EQ(interpolate_at(ramp, 16'000, 4'409), 4'409.0f);  // the last sample has no successor: b = a
    EXPECT_FLOAT_EQ(interpolate_at(ramp, 48'000, 1'470), 0.0f);      // beyond the buffer
    EXPECT_FLOAT_EQ(interpolate_at({}, 48'000, 0), 0.0f);
    EXPECT_FLOAT_EQ(interpolate_at(ramp, 0, 5), 0.0f);
}

// The mixing loop takes shortcuts (whole strides, no saturation inside the buffer); what it makes
// must still be exactly the interpolation of each position, added, clamped and scaled.
TEST(DrainChunks, EqualsTheInterpolationAtEveryPosition) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-0.7f, 0.7f);
    auto noise = [&](size_t length, double rate) {
        SampleBuffer buffer{std::vector<float>(length), rate};
        for (auto& sample : buffer.samples) sample = level(random);
        return buffer;
    };
    for (const double rate : {48'000.0, 44'100.0, 32'000.0, 22'050.0, 16'000.0, 8'000.0, 96'000.0}) {
        SCOPED_TRACE(rate);
        SampleBuffer system = noise(static_cast<size_t>(rate / 2), rate);  // 0.5 s
        SampleBuffer microphone = noise(22'050, 44'100);
        const SampleBuffer system_copy = system, microphone_copy = microphone;
        MixerState state;
        const auto mixed = decode_chunks(drain_chunks(system, microphone, true, state));
        ASSERT_EQ(mixed.size(), 8'000u);  // 0.5 s: 25 whole chunks
        for (uint64_t p = 0; p < mixed.size(); ++p) {
            float v = interpolate_at(system_copy.samples, rate, p) + interpolate_at(microphone_copy.samples, 44'100, p);
            v = std::min(1.0f, std::max(-1.0f, v));
            const auto expected = static_cast<int16_t>(v < 0 ? v * 32'768.0f : v * 32'767.0f);
            ASSERT_EQ(mixed[p], expected) << "position " << p;
        }
    }
}

// Feeds both sources in 20 ms deliveries and drains after each, as the page does while listening.
struct Session {
    SampleBuffer system, microphone;
    MixerState state;
    std::vector<int16_t> output;
    bool microphone_present = true;

    void drain() {
        const auto chunk = decode_chunks(drain_chunks(system, microphone, microphone_present, state));
        output.insert(output.end(), chunk.begin(), chunk.end());
    }
};

TEST(DrainChunks, LaggingMicrophoneIsPaddedAndSystemAudioGoesOn) {
    Session session;
    session.system.rate = 48'000;
    session.microphone.rate = 44'100;
    for (int block = 0; block < 150; ++block) {  // 3 s of system audio; the microphone stops after 1 s
        session.system.samples.insert(session.system.samples.end(), 960, 0.25f);
        if (block < 50) session.microphone.samples.insert(session.microphone.samples.end(), 882, 0.25f);
        session.drain();
    }
    // Output stays within 0.2 s (plus the unchunked rest) of the system audio.
    const size_t produced = session.output.size() + session.state.ring_length;
    EXPECT_EQ(produced, 3 * 16'000 - kLagAllowance);
    EXPECT_EQ(session.output[8'000], 16'383);       // both sources at 0.25
    EXPECT_EQ(session.output.back(), 8'191);        // the system alone: the microphone is silence
    EXPECT_LT(session.microphone.samples.size(), 2 * 44'100u);  // trimmed as it is padded
}

TEST(DrainChunks, SourceRateChangeKeepsChunking) {
    Session session;
    session.microphone_present = false;
    session.system.rate = 48'000;
    for (int block = 0; block < 50; ++block) {
        session.system.samples.insert(session.system.samples.end(), 960, 0.25f);
        session.drain();
    }
    ASSERT_EQ(session.output.size(), 16'000u);
    session.system.rate = 44'100;  // the device came back at another rate
    size_t largest = 0;
    for (int block = 0; block < 500; ++block) {
        session.system.samples.insert(session.system.samples.end(), 882, 0.25f);
        session.drain();
        largest = std::max(largest, session.system.samples.size());
    }
    const auto after = static_cast<long>(session.output.size()) - 16'000;
    EXPECT_NEAR(after, 10 * 16'000, 320);  // ten more seconds
    EXPECT_LT(largest, 2 * 44'100u);       // and still trimmed once per second
    EXPECT_EQ(session.output.back(), 8'191);
}

TEST(DrainChunks, TenMinutesGiveExactlyTenMinutesOfOutputWithoutDrift) {
    constexpr double kTwoPi = 2 * std::numbers::pi;
    Session session;
    session.system.rate = 48'000;
    session.microphone.rate = 44'100;
    // One exact period of each tone: 1,200 samples of 440 Hz at 48 kHz, 441 of 1 kHz at 44.1 kHz.
    std::vector<float> system_period(1'200), microphone_period(441);
    for (size_t i = 0; i < system_period.size(); ++i)
        system_period[i] = static_cast<float>(0.4 * std::sin(kTwoPi * 440 * static_cast<double>(i) / 48'000));
    for (size_t i = 0; i < microphone_period.size(); ++i)
        microphone_period[i] = static_cast<float>(0.3 * std::sin(kTwoPi * 1'000 * static_cast<double>(i) / 44'100));
    uint64_t system_frames = 0;
    uint64_t microphone_frames = 0;
    for (int block = 0; block < 30'000; ++block) {  // 10 minutes in 20 ms deliveries
        for (int i = 0; i < 960; ++i) session.system.samples.push_back(system_period[system_frames++ % 1'200]);
        for (int i = 0; i < 882; ++i) session.microphone.samples.push_back(microphone_period[microphone_frames++ % 441]);
        session.drain();
    }
    ASSERT_EQ(session.output.size(), 600u * 16'000);
    EXPECT_EQ(session.state.ring_length, 0u);
    // The last second still lines up with the tones' own clock: a drift of one output sample
    // would be an error of thousands.
    int worst = 0;
    for (size_t n = session.output.size() - 16'000; n < session.output.size(); ++n) {
        const double t = static_cast<double>(n) / 16'000;
        const double expected = (0.4 * std::sin(kTwoPi * 440 * t) + 0.3 * std::sin(kTwoPi * 1'000 * t)) * 32'767;
        worst = std::max(worst, static_cast<int>(std::abs(session.output[n] - expected)));
    }
    EXPECT_LT(worst, 100);
}

}  // namespace
}  // namespace tesvar::audio_pcm
