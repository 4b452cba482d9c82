#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <random>

#include "audio_capture_thread.hpp"
#include "capture_share.hpp"
#include "fakes/lock_holder.hpp"
#include "fakes/test_support.hpp"

namespace tesvar::capture_share {
namespace {

using audio_pcm::FixedSampleBuffer;
using audio_pcm::MixerState;
using audio_pcm::SampleBuffer;

std::vector<float> noise(size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-0.6f, 0.6f);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = value(random);
    return samples;
}

// Storage of fixed room standing in for the shared file, and its view as the mix sees it.
struct Fixed {
    explicit Fixed(size_t room) : storage(room) {}
    std::vector<float> storage;
    FixedSampleBuffer view{storage.data(), 0, storage.size(), 0};
};

void append(SampleBuffer& owned, Fixed& fixed, const std::vector<float>& block, double rate) {
    const platform::AudioSamples samples = std::span<const float>(block);
    audio_capture::append_capture_samples(owned, samples, 1, rate);
    audio_capture::append_capture_samples(fixed.view, samples, 1, rate);
}

// The buffers in fixed room give the chunks, states and buffer contents of the growing ones over
// seconds of deliveries and drains, as the front of each buffer is dropped second by second and
// the rest moves up.
TEST(FixedSampleBuffers, MixLikeTheGrowingOnes) {
    struct Case {
        const char* name;
        double system_rate, microphone_rate;
        bool microphone_present;
        size_t system_block, microphone_block;  // samples per delivery
        size_t deliveries_per_drain;
    };
    const Case cases[] = {
        {"system audio alone at 48 kHz", 48'000, 0, false, 480, 0, 2},
        {"system at 44.1 kHz, microphone at 48 kHz", 44'100, 48'000, true, 441, 480, 3},
        {"a microphone that delivers a quarter as often is padded", 48'000, 16'000, true, 960, 80, 1},
        {"a drain every half second", 48'000, 44'100, true, 4'800, 4'410, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        SampleBuffer system, microphone;
        Fixed fixed_system(20 * 48'000), fixed_microphone(c.microphone_present ? 20 * 48'000 : 0);
        MixerState owned_state, fixed_state;
        std::string owned_chunks, fixed_chunks;
        size_t owned_made = 0, fixed_made = 0;
        for (int round = 0; round < 400; ++round) {
            for (size_t i = 0; i < c.deliveries_per_drain; ++i) {
                append(system, fixed_system, noise(c.system_block, random), c.system_rate);
                if (c.microphone_present && round % 4 == 0)
                    append(microphone, fixed_microphone, noise(c.microphone_block * 4, random), c.microphone_rate);
            }
            owned_made += audio_pcm::drain_chunks_into(system, microphone, c.microphone_present, owned_state, owned_chunks);
            fixed_made += audio_pcm::drain_chunks_into(fixed_system.view, fixed_microphone.view, c.microphone_present,
                                                       fixed_state, fixed_chunks);
            ASSERT_EQ(fixed_system.view.length, system.samples.size()) << "round " << round;
            ASSERT_EQ(fixed_microphone.view.length, microphone.samples.size()) << "round " << round;
        }
        EXPECT_GT(owned_made, 300u);  // six seconds and more, so several trims
        EXPECT_EQ(fixed_made, owned_made);
        EXPECT_EQ(fixed_chunks, owned_chunks);
        EXPECT_EQ(fixed_state.position, owned_state.position);
        EXPECT_EQ(fixed_state.ring_length, owned_state.ring_length);
        EXPECT_TRUE(std::equal(system.samples.begin(), system.samples.end(), fixed_system.storage.begin()));
        EXPECT_EQ(fixed_system.view.rate, system.rate);
    }
}

TEST(FixedSampleBuffers, AFullBufferKeepsTheOlderSound) {
    const std::vector<float> block(4, 0.5f);
    const platform::AudioSamples samples = std::span<const float>(block);
    // Today's limit of 300 s of samples holds in the shared room as in a growing buffer.
    Fixed full(14'400'002);
    full.view.length = 14'400'000 - 1;
    audio_capture::append_capture_samples(full.view, samples, 1, 48'000);
    EXPECT_EQ(full.view.length, 14'400'000u);
    EXPECT_EQ(full.storage[14'400'000 - 1], 0.5f);
    audio_capture::append_capture_samples(full.view, samples, 1, 48'000);
    EXPECT_EQ(full.view.length, 14'400'000u);
    EXPECT_EQ(full.storage[14'400'000], 0.0f);

    // A room smaller than that is never written past, nor padded past.
    Fixed small(6);
    audio_capture::append_capture_samples(small.view, samples, 1, 48'000);
    audio_capture::append_capture_samples(small.view, samples, 1, 48'000);
    EXPECT_EQ(small.view.length, 6u);
    Fixed microphone(3);
    MixerState state;
    std::string chunks;
    Fixed system(48'000);
    system.view.length = 48'000;
    system.view.rate = 48'000;
    audio_pcm::drain_chunks_into(system.view, microphone.view, true, state, chunks);
    EXPECT_EQ(microphone.view.length, 3u);
}

// A header in memory shared with a child process, as between the program and a web process.
class SharedHeader : public ::testing::Test {
protected:
    void SetUp() override {
        const auto layout = layout_for(48'000, 48'000);
        size = layout.size;
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        base = static_cast<char*>(mapped);
        header = reinterpret_cast<Header*>(base);
        init_header(*header);
        header->system_offset = layout.system_offset;
        header->microphone_offset = layout.microphone_offset;
        samples = {{reinterpret_cast<float*>(base + layout.system_offset), layout.system_capacity},
                   {reinterpret_cast<float*>(base + layout.microphone_offset), layout.microphone_capacity},
                   true};
        header->running = 1;
        header->microphone_present = 1;
        fill(header->system, samples.system.samples, 4'800);
        fill(header->microphone, samples.microphone.samples, 4'800);
    }
    void TearDown() override { ::munmap(base, size); }

    static void fill(Stream& stream, float* at, size_t count) {
        std::fill(at, at + count, 0.25f);
        stream.length = count;
        stream.rate = 48'000;
    }

    Result<size_t> read() {
        chunks.clear();
        return drain(*header, [this](const Header&) -> Result<Samples> { return samples; }, chunks);
    }

    // A child that takes the lock and ends without giving it back.
    static void die_holding(pthread_mutex_t& mutex) {
        const pid_t child = ::fork();
        if (child == 0) {
            pthread_mutex_lock(&mutex);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }

    size_t size = 0;
    char* base = nullptr;
    Header* header = nullptr;
    Samples samples{};
    std::string chunks;
};

TEST_F(SharedHeader, ReadsTheRunningCaptureOnce) {
    const auto first = read();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 5u);
    EXPECT_EQ(chunks.size(), 5 * audio_pcm::kChunkTextLength);
    EXPECT_EQ(read().value(), 0u);  // nothing is answered twice

    for (const auto text : {kNotRunning, kUnreachable}) {
        const auto answer = [&](const Header&) -> Result<Samples> { return fail(std::string(text)); };
        EXPECT_EQ(testing::failure_of(drain(*header, answer, chunks)), text);
    }
}

// A reader that died holding a lock never blocks the next one: the buffers it may have left
// half-changed are unavailable from then on, as a buffer whose holder failed is today.
TEST_F(SharedHeader, AReaderThatDiedHoldingALockLeavesItsBuffersUnavailable) {
    struct Case {
        const char* name;
        pthread_mutex_t Header::*mix;
        Stream Header::*stream;
        std::string_view error;
    };
    const Case cases[] = {
        {"the mix's lock", &Header::mutex, nullptr, kSystemUnavailable},
        {"the system buffer's lock", nullptr, &Header::system, kSystemUnavailable},
        {"the microphone buffer's lock", nullptr, &Header::microphone, kMicrophoneUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        die_holding(c.mix ? header->*(c.mix) : (header->*(c.stream)).mutex);
        EXPECT_EQ(testing::failure_of(read()), c.error);
        EXPECT_EQ(testing::failure_of(read()), c.error);
        // The capture's side takes the lock again at once too.
        const SharedLock appending(header->system.mutex);
        EXPECT_TRUE(appending.held());
    }
}

// A reader that holds a lock and does not let go (a web process stopped, or spinning) never holds
// up the next one for more than kLockWait: its buffer answers as unavailable meanwhile, and as
// itself once the lock is given back.
TEST_F(SharedHeader, AReaderThatKeepsALockHoldsNoOneUp) {
    struct Case {
        const char* name;
        pthread_mutex_t* mutex;
        std::string_view error;
    };
    const Case cases[] = {
        {"the mix's lock", &header->mutex, kSystemUnavailable},
        {"the system buffer's lock", &header->system.mutex, kSystemUnavailable},
        {"the microphone buffer's lock", &header->microphone.mutex, kMicrophoneUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LockHolder reader(*c.mutex);
        ASSERT_TRUE(reader.held());
        EXPECT_EQ(testing::failure_of(read()), c.error);
        EXPECT_FALSE(SharedLock(*c.mutex).held());
        reader.release();
        fill(header->system, samples.system.samples, header->system.length + 960);
        fill(header->microphone, samples.microphone.samples, header->microphone.length + 960);
        EXPECT_TRUE(read()) << "after the lock came back";
    }
}

// Whatever anyone writes into the header, a reader checks it before it sizes or paces anything:
// a buffer no capture can have left counts as failed, and no read runs away with it.
TEST_F(SharedHeader, ABrokenHeaderFailsItsBufferAndNeverRunsAway) {
    struct Case {
        const char* name;
        std::function<void(Header&)> write;
        std::string_view error;
        double own_rate;  // the rate the reader knows the system stream runs at (0: none)
        uint64_t room = 0;  // the system buffer's room as the reader knows it (0: the fixture's)
    };
    const double denormal = std::numeric_limits<double>::denorm_min();
    auto system_rate = [](double rate) { return [rate](Header& h) { h.system.rate = rate; }; };
    const Case cases[] = {
        {"a rate of 1e-300", system_rate(1e-300), kSystemUnavailable, 0},
        {"a denormal rate", system_rate(denormal), kSystemUnavailable, 0},
        {"a rate that is not a number", system_rate(std::numeric_limits<double>::quiet_NaN()), kSystemUnavailable, 0},
        {"an infinite rate", system_rate(std::numeric_limits<double>::infinity()), kSystemUnavailable, 0},
        {"a huge rate", system_rate(1e300), kSystemUnavailable, 0},
        {"a negative rate", system_rate(-48'000), kSystemUnavailable, 0},
        {"a rate no device runs at", system_rate(44'100.5), kSystemUnavailable, 0},
        {"a rate other than the stream's own", system_rate(8'000), kSystemUnavailable, 48'000},
        {"a microphone rate of 1e-300", [](Header& h) { h.microphone.rate = 1e-300; }, kMicrophoneUnavailable, 0},
        {"more samples than the room", [](Header& h) { h.system.length = uint64_t{1} << 40; }, kSystemUnavailable, 0},
        {"more than any capture at its rate holds, in a room that would take them",
         [](Header& h) { h.system.length = room_for(48'000) + 1; }, kSystemUnavailable, 0, uint64_t{1} << 32},
        {"a failed flag", [](Header& h) { h.microphone.failed = 7; }, kMicrophoneUnavailable, 0},
        {"a ring past a chunk", [](Header& h) { h.mixer.ring_length = audio_pcm::kChunkSamples + 5; }, kSystemUnavailable, 0},
        {"a position no drain leaves", [](Header& h) { h.mixer.position = uint64_t{1} << 62; }, kSystemUnavailable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        samples.system.rate = c.own_rate;
        if (c.room) samples.system.capacity = c.room;
        c.write(*header);
        EXPECT_EQ(testing::failure_of(read()), c.error);
        EXPECT_EQ(testing::failure_of(read()), c.error);  // from then on, until the next capture
    }

    // A reader that does not know the stream's rate takes any a device runs at.
    TearDown();
    SetUp();
    header->system.rate = 8'000;
    const auto read_at_8k = read();
    ASSERT_TRUE(read_at_8k) << read_at_8k.error();
    EXPECT_EQ(*read_at_8k, 20u);  // 9,600 positions, the microphone padded to 0.2 s behind
}

}  // namespace
}  // namespace tesvar::capture_share
