#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "audio_pcm.hpp"
#include "fakes/pcm_chunks.hpp"
#include "fakes/test_support.hpp"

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
        {"a second is kept while the filter reads it", buffer_of(48'000, 48'000), false, {}, 50, 0, 16'000, 48'000, 0},
        {"a second at 48 kHz is trimmed", buffer_of(48'576, 48'000), false, {}, 50, 192, 192, 576, 0},
        {"a second at 44.1 kHz is trimmed", buffer_of(45'100, 44'100), false, {}, 51, 42, 362, 1'000, 0},
        {"both sources trimmed by their rates", buffer_of(48'576, 48'000), true, buffer_of(44'630, 44'100), 50, 192, 192, 576,
         530},
        {"nothing captured", {}, false, {}, 0, 0, 0, 0, 0},
        {"a rate no source runs at gives nothing", buffer_of(4'800, 1e-300), false, {}, 0, 0, 0, 4'800, 0},
        {"nor does a fraction of a hertz", buffer_of(4'800, 44'100.5), false, {}, 0, 0, 0, 4'800, 0},
        {"a microphone at such a rate holds the mix", buffer_of(4'800, 48'000), true, buffer_of(4'800, 5e6), 0, 0, 0, 4'800,
         4'800},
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

// Constant sources (silence, DC) come out exactly as they are mixed, added, clamped and scaled,
// once the filter has left the moment the capture began.
TEST(DrainChunks, MixesClampsAndScales) {
    struct Case {
        float system, microphone;
        int16_t expected;
    };
    const Case cases[] = {{0.8f, 0.7f, 32'767}, {-0.9f, -0.9f, -32'768}, {0.5f, 0.0f, 16'383}, {-0.5f, 0.0f, -16'384},
                          {0.25f, -0.25f, 0},   {0.0f, 0.0f, 0},           {1.0f, 0.0f, 32'767}, {-1.0f, 0.0f, -32'768},
                          {0.25f, 0.25f, 16'383}};
    for (const auto& c : cases) {
        SampleBuffer system = buffer_of(4'800, 48'000, c.system);
        SampleBuffer microphone = buffer_of(4'410, 44'100, c.microphone);
        MixerState state;
        const auto samples = decode_chunks(drain_chunks(system, microphone, true, state));
        ASSERT_EQ(samples.size(), 1'600u);
        for (size_t p = 2 * kFilterDelay; p < samples.size(); ++p)
            ASSERT_EQ(samples[p], c.expected) << c.system << " + " << c.microphone << " at " << p;
    }
}

// Buffers that claim more than any backlog can hold (written by someone else) cost one drain no
// more than the longest backlog does; the rest waits for the next drains.
TEST(DrainChunks, OneDrainMixesAtMostTheLongestBacklog) {
    SampleBuffer system = buffer_of(1'000'000, 1'000), none;  // 16 million positions
    MixerState state;
    std::string chunks;
    EXPECT_EQ(drain_chunks_into(system, none, false, state, chunks), kMostPositionsPerDrain / kChunkSamples);
    EXPECT_EQ(drain_chunks_into(system, none, false, state, chunks), kMostPositionsPerDrain / kChunkSamples);
}

// At any rate a source runs at, a constant level comes out as exactly the same 16-bit value,
// whatever the rounding of the filter's coefficients.
TEST(DrainChunks, ConstantLevelsComeOutExactlyAtEveryRate) {
    for (const double rate : {8'000.0, 11'025.0, 22'050.0, 24'000.0, 44'100.0, 47'999.0, 88'200.0, 96'000.0, 192'000.0}) {
        for (const float level : {1.0f, -1.0f, 0.5f, -0.5f, 0.3f, -0.75f}) {
            SampleBuffer system = buffer_of(static_cast<size_t>(rate / 5), rate, level), none;
            MixerState state;
            const auto samples = decode_chunks(drain_chunks(system, none, false, state));
            const auto expected = static_cast<int16_t>(level * (level < 0 ? 32'768.0f : 32'767.0f));
            for (size_t p = 2 * kFilterDelay; p < samples.size(); ++p)
                ASSERT_EQ(samples[p], expected) << level << " at " << rate << " Hz, position " << p;
        }
    }
}

// Silence is silence from the first sample on, and sound starts after the filter's delay.
TEST(DrainChunks, SilenceStaysSilentAndSoundStartsAfterTheDelay) {
    SampleBuffer silence = buffer_of(4'800, 44'100, 0.0f), none;
    MixerState quiet;
    for (const auto sample : decode_chunks(drain_chunks(silence, none, false, quiet))) ASSERT_EQ(sample, 0);

    SampleBuffer loud = buffer_of(4'800, 48'000, 0.5f);
    MixerState state;
    const auto samples = decode_chunks(drain_chunks(loud, none, false, state));
    const size_t reach = (kFilterDelay * 48'000 / 16'000 - SourceFilter::for_rate(48'000)->half_width()) / 3;
    for (size_t p = 0; p < reach; ++p) ASSERT_EQ(samples[p], 0) << p;
    EXPECT_EQ(samples[2 * kFilterDelay], 16'383);
}

// However the samples are cut into deliveries and drains, the output is the same to the bit: the
// filter reads what is still in the buffers, across drains and trims.
TEST(DrainChunks, TheOutputDoesNotDependOnHowTheSoundIsCut) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    struct Case {
        const char* name;
        double system_rate, microphone_rate;
        bool microphone_present;
    };
    const Case cases[] = {
        {"system audio alone at 48 kHz", 48'000, 0, false},
        {"44.1 kHz with a 48 kHz microphone", 44'100, 48'000, true},
        {"8 kHz with an 11.025 kHz microphone", 8'000, 11'025, true},
        {"96 kHz with a 16 kHz microphone", 96'000, 16'000, true},
        {"a rate between the filter's rows", 47'999, 22'050, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto noise = [&](double rate) {
            std::vector<float> samples(static_cast<size_t>(rate * 3.5));
            for (auto& sample : samples) sample = level(random);
            return samples;
        };
        const auto system_sound = noise(c.system_rate);
        const auto microphone_sound = c.microphone_present ? noise(c.microphone_rate) : std::vector<float>{};
        auto run = [&](auto next_block) {
            SampleBuffer system{{}, c.system_rate}, microphone{{}, c.microphone_rate};
            MixerState state;
            std::string chunks;
            size_t system_at = 0, microphone_at = 0;
            while (system_at < system_sound.size()) {
                const double seconds = next_block();
                const auto take = [&](const std::vector<float>& from, size_t& at, SampleBuffer& into, double rate) {
                    const size_t count = std::min(from.size() - at, static_cast<size_t>(seconds * rate));
                    into.samples.insert(into.samples.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                                        from.begin() + static_cast<std::ptrdiff_t>(at + count));
                    at += count;
                };
                take(system_sound, system_at, system, c.system_rate);
                if (c.microphone_present) take(microphone_sound, microphone_at, microphone, c.microphone_rate);
                drain_chunks_into(system, microphone, c.microphone_present, state, chunks);
            }
            return chunks;
        };
        const auto whole = run([] { return 10.0; });
        const auto every_10_ms = run([] { return 0.01; });
        std::uniform_real_distribution<double> uneven(0.0005, 0.3);
        const auto at_random = run([&] { return uneven(random); });
        // Cut finer, the last few samples of a source may not have arrived by the last drain.
        const size_t common = std::min({whole.size(), every_10_ms.size(), at_random.size()});
        ASSERT_GE(common, 170 * kChunkTextLength);
        EXPECT_EQ(every_10_ms.substr(0, common), whole.substr(0, common));
        EXPECT_EQ(at_random.substr(0, common), whole.substr(0, common));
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
    // Ten more seconds, and once more what was still held at the old rate (the second not yet
    // trimmed), read at the new one.
    const auto after = static_cast<long>(session.output.size()) - 16'000;
    EXPECT_NEAR(after, 10 * 16'000 + (48'000 * 16'000 / 44'100 - 16'000), 320);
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
    // The last second still lines up with the tones' own clock, behind by the filter's delay: a
    // drift of one output sample would be an error of thousands.
    int worst = 0;
    for (size_t n = session.output.size() - 16'000; n < session.output.size(); ++n) {
        const double t = static_cast<double>(n - kFilterDelay) / 16'000;
        const double expected = (0.4 * std::sin(kTwoPi * 440 * t) + 0.3 * std::sin(kTwoPi * 1'000 * t)) * 32'767;
        worst = std::max(worst, static_cast<int>(std::abs(session.output[n] - expected)));
    }
    EXPECT_LT(worst, 8);
}

// Against sox: its rate conversion of the same sound (floating-point output, so that nothing is
// dithered) is the reference for what a proper low-pass leaves of each tone.
class AgainstSox : public ::testing::Test {
protected:
    static constexpr double kTwoPi = 2 * std::numbers::pi;

    void SetUp() override {
        ASSERT_EQ(std::system("sox --version >/dev/null 2>&1"), 0) << "sox is missing (scripts/install-deps installs it)";
    }

    static std::vector<float> tone(double rate, double hz, double amplitude, double seconds = 1.5) {
        std::vector<float> samples(static_cast<size_t>(rate * seconds));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(amplitude * std::sin(kTwoPi * hz * static_cast<double>(i) / rate));
        return samples;
    }

    std::vector<float> sox_at_16k(const std::vector<float>& samples, double rate) {
        const auto in = folder / "in.f32", out = folder / "out.f32";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        const auto command = fmt::format(
            "sox -t raw -e floating-point -b 32 -c 1 -r {} '{}' -t raw -e floating-point -b 32 -r 16000 '{}'", rate, in.string(),
            out.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const auto bytes = testing::read_file(out);
        std::vector<float> converted(bytes.size() / sizeof(float));
        std::memcpy(converted.data(), bytes.data(), converted.size() * sizeof(float));
        return converted;
    }

    // Our mix of the sources, delivered in 10 ms blocks and drained after each, as full-scale values
    // without the filter's delay (so that sample n is source time n / 16,000 s, as sox's is).
    static std::vector<float> ours_at_16k(const std::vector<float>& system_sound, double system_rate,
                                          const std::vector<float>& microphone_sound = {}, double microphone_rate = 0) {
        const bool with_microphone = !microphone_sound.empty();
        SampleBuffer system{{}, system_rate}, microphone{{}, with_microphone ? microphone_rate : 0};
        MixerState state;
        std::string chunks;
        for (size_t block = 0;; ++block) {
            const auto feed = [&](const std::vector<float>& from, SampleBuffer& into, double rate) {
                const auto at = std::min(from.size(), static_cast<size_t>(rate / 100) * block);
                const auto to = std::min(from.size(), at + static_cast<size_t>(rate / 100));
                into.samples.insert(into.samples.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                                    from.begin() + static_cast<std::ptrdiff_t>(to));
                return to < from.size();
            };
            const bool more = feed(system_sound, system, system_rate);
            if (with_microphone) feed(microphone_sound, microphone, microphone_rate);
            drain_chunks_into(system, microphone, with_microphone, state, chunks);
            if (!more) break;
        }
        std::vector<float> values;
        for (size_t at = 0; at < chunks.size(); at += kChunkTextLength)
            for (const auto sample : testing::decode_chunk(chunks.substr(at, kChunkTextLength)))
                values.push_back(static_cast<float>(sample) / (sample < 0 ? 32'768.0f : 32'767.0f));
        values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(kFilterDelay, values.size())));
        return values;
    }

    // The level of `hz` in dBFS over the half second from 0.5 s (Hann window; every frequency used
    // is a whole number of 2 Hz, the window's bins).
    static double level_of(const std::vector<float>& values, double hz) {
        constexpr size_t kFrom = 8'000, kLength = 8'000;
        EXPECT_GE(values.size(), kFrom + kLength);
        if (values.size() < kFrom + kLength) return 0;
        double re = 0, im = 0, weight = 0;
        for (size_t k = 0; k < kLength; ++k) {
            const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(k) / kLength);
            const double phase = kTwoPi * hz * static_cast<double>(kFrom + k) / 16'000;
            re += w * values[kFrom + k] * std::cos(phase);
            im += w * values[kFrom + k] * std::sin(phase);
            weight += w;
        }
        return 20 * std::log10(2 * std::hypot(re, im) / weight + 1e-12);
    }

    testing::TempDir folder_;
    const std::filesystem::path& folder = folder_.path();
};

// A tone above 8 kHz is gone, not folded into the speech band; a tone within it keeps its level;
// and no side lines grow beside it.
TEST_F(AgainstSox, TonesKeepTheirLevelAndNothingFoldsBack) {
    struct Case {
        const char* name;
        double rate, hz, amplitude;
        double listened;  // where its alias would land, or the tone itself
        bool in_band;
    };
    const Case cases[] = {
        {"12 kHz at 48 kHz folds to 4 kHz", 48'000, 12'000, 0.5, 4'000, false},
        {"20 kHz at 44.1 kHz folds to 4 kHz", 44'100, 20'000, 0.5, 4'000, false},
        {"9 kHz at 48 kHz folds to 7 kHz", 48'000, 9'000, 0.5, 7'000, false},
        {"14 kHz at 96 kHz folds to 2 kHz", 96'000, 14'000, 0.5, 2'000, false},
        {"a 7 kHz tone at 44.1 kHz has no line at 5.1 kHz", 44'100, 7'000, 0.5, 5'100, false},
        {"nor at 3.1 kHz", 44'100, 7'000, 0.5, 3'100, false},
        {"images of 3 kHz at 8 kHz stay away from 5 kHz", 8'000, 3'000, 0.5, 5'000, false},
        {"1 kHz at 48 kHz", 48'000, 1'000, 0.5, 1'000, true},
        {"3 kHz at 44.1 kHz", 44'100, 3'000, 0.25, 3'000, true},
        {"6 kHz at 48 kHz", 48'000, 6'000, 0.5, 6'000, true},
        {"7 kHz at 48 kHz", 48'000, 7'000, 0.5, 7'000, true},
        {"7 kHz at 44.1 kHz", 44'100, 7'000, 0.5, 7'000, true},
        {"440 Hz at 22.05 kHz, quietly", 22'050, 440, 0.01, 440, true},
        {"3 kHz at 8 kHz", 8'000, 3'000, 0.5, 3'000, true},
        {"5 kHz at 16 kHz", 16'000, 5'000, 0.5, 5'000, true},
        {"2 kHz at 11.025 kHz", 11'025, 2'000, 0.5, 2'000, true},
        {"6 kHz at 96 kHz", 96'000, 6'000, 0.5, 6'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sound = tone(c.rate, c.hz, c.amplitude);
        const double ours = level_of(ours_at_16k(sound, c.rate), c.listened);
        const double sox = level_of(sox_at_16k(sound, c.rate), c.listened);
        const double input = 20 * std::log10(c.amplitude);
        if (c.in_band) {
            EXPECT_NEAR(ours, sox, 0.5) << "sox: " << sox << " dBFS";
        } else {
            EXPECT_LT(ours, input - 60) << "sox: " << sox << " dBFS";
            EXPECT_LT(sox, input - 60);  // the measure itself finds none in sox's output
        }
    }
}

// Speech-band sound, one source or two mixed, follows sox's conversion sample by sample from the
// first sample on: no click where a 10 ms block ends, none where the buffers are trimmed, and the
// same start. The sound begins at full level in its first sample.
TEST_F(AgainstSox, SpeechBandSoundFollowsSoxSampleBySample) {
    const auto chord = [](double rate, std::initializer_list<double> tones, double seconds) {
        std::vector<float> samples(static_cast<size_t>(rate * seconds));
        for (size_t i = 0; i < samples.size(); ++i) {
            double value = 0;
            for (const double hz : tones) value += 0.15 * std::sin(kTwoPi * hz * static_cast<double>(i) / rate + hz);
            samples[i] = static_cast<float>(value);
        }
        return samples;
    };
    struct Case {
        const char* name;
        double system_rate, microphone_rate;
    };
    const Case cases[] = {{"system audio alone at 44.1 kHz", 44'100, 0},
                          {"48 kHz system audio and a 44.1 kHz microphone", 48'000, 44'100},
                          {"8 kHz system audio and a 32 kHz microphone", 8'000, 32'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto system_sound = chord(c.system_rate, {220, 1'250, 2'900}, 3.2);
        const auto microphone_sound = c.microphone_rate ? chord(c.microphone_rate, {150, 700, 3'300}, 3.2) : std::vector<float>{};
        const auto ours = ours_at_16k(system_sound, c.system_rate, microphone_sound, c.microphone_rate);
        auto sox = sox_at_16k(system_sound, c.system_rate);
        if (c.microphone_rate) {
            const auto microphone = sox_at_16k(microphone_sound, c.microphone_rate);
            for (size_t n = 0; n < sox.size() && n < microphone.size(); ++n) sox[n] += microphone[n];
        }
        const size_t length = std::min(ours.size(), sox.size()) - 100;  // sox's last samples see its input's end
        ASSERT_GT(length, 3 * 16'000u);
        // The first 10 ms hold the sound's abrupt start, which two filters shape a little
        // differently; from then on the two differ by what 16 bits round off (one step: 0.00003).
        const auto worst = [&](size_t from, size_t to) {
            std::pair<double, size_t> found{0, from};
            for (size_t n = from; n < to; ++n) found = std::max(found, std::pair{std::abs(double(ours[n]) - sox[n]), n});
            return found;
        };
        const auto [start_error, start_at] = worst(0, 160);
        EXPECT_LT(start_error, 0.005) << "at sample " << start_at;
        const auto [error, at] = worst(160, length);
        EXPECT_LT(error, 0.0001) << "at sample " << at;
    }
}

}  // namespace
}  // namespace tesvar::audio_pcm
