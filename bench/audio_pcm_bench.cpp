// drain_chunks as the capture thread runs it while listening: 48 kHz system audio and a 44.1 kHz
// microphone, drained every 20 ms (the page's pace) or once a second. Reports the speed against
// real time and the heap allocations per drain once the buffers have reached their working size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "audio_pcm.hpp"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Every allocation of the program counts. These replace the global operators, so malloc and
// free pair up (the compiler only sees operator new's result handed to free).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace tesvar::audio_pcm;

// Whole periods of two tones, so that blocks can be cut from them at any offset.
struct Tones {
    std::vector<float> system, microphone;
    Tones() : system(1'200), microphone(441) {
        constexpr double kTwoPi = 2 * std::numbers::pi;
        for (size_t i = 0; i < system.size(); ++i) system[i] = static_cast<float>(0.4 * std::sin(kTwoPi * 440 * i / 48'000.0));
        for (size_t i = 0; i < microphone.size(); ++i)
            microphone[i] = static_cast<float>(0.3 * std::sin(kTwoPi * 1'000 * i / 44'100.0));
    }
};

void append_block(std::vector<float>& buffer, const std::vector<float>& period, uint64_t& frame, size_t count) {
    while (count > 0) {
        const size_t at = frame % period.size();
        const size_t taken = std::min(count, period.size() - at);
        buffer.insert(buffer.end(), period.begin() + static_cast<std::ptrdiff_t>(at),
                      period.begin() + static_cast<std::ptrdiff_t>(at + taken));
        frame += taken;
        count -= taken;
    }
}

// `milliseconds` of new audio per drain.
void drain(benchmark::State& bench, int milliseconds) {
    const Tones tones;
    SampleBuffer system{{}, 48'000};
    SampleBuffer microphone{{}, 44'100};
    MixerState state;
    std::string chunks;
    uint64_t system_frame = 0;
    uint64_t microphone_frame = 0;
    const size_t system_block = 48 * static_cast<size_t>(milliseconds);
    const size_t microphone_block = 441 * static_cast<size_t>(milliseconds) / 10;
    auto feed = [&] {
        append_block(system.samples, tones.system, system_frame, system_block);
        append_block(microphone.samples, tones.microphone, microphone_frame, microphone_block);
    };
    // Warm up past a few trims, so the buffers and the chunk text have their working capacity.
    for (int i = 0; i < 5'000 / milliseconds + 2; ++i) {
        feed();
        chunks.clear();
        drain_chunks_into(system, microphone, true, state, chunks);
    }
    uint64_t allocated = 0;
    uint64_t drains = 0;
    for (auto _ : bench) {
        feed();
        chunks.clear();
        const uint64_t before = allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(drain_chunks_into(system, microphone, true, state, chunks));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        allocated += allocations.load(std::memory_order_relaxed) - before;
        ++drains;
        bench.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    const double audio_seconds = static_cast<double>(drains) * milliseconds / 1'000.0;
    bench.counters["audio_s_per_s"] = benchmark::Counter(audio_seconds);  // divided by the time: x realtime
    bench.counters["audio_s_per_s"].flags = benchmark::Counter::kIsRate;
    bench.counters["allocs_per_drain"] = static_cast<double>(allocated) / static_cast<double>(drains ? drains : 1);
    bench.counters["chunks_per_drain"] = static_cast<double>(milliseconds) / 20.0;
}

void BM_Drain20ms(benchmark::State& bench) { drain(bench, 20); }
void BM_Drain1s(benchmark::State& bench) { drain(bench, 1'000); }

// Only the drain itself is timed (manual time); feeding the buffers is the callbacks' work. The
// fastest repetition shows the cost with the least interference from the rest of the machine.
double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK(BM_Drain20ms)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Drain1s)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("min", fastest);

}  // namespace
