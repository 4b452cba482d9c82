// The mix as the capture runs it while listening: a block of new sound at a time (48 kHz system
// audio, with a 44.1 kHz microphone or without one), then a drain. Every iteration drains the same
// block twice, side by side: with the product's mixer, which low-pass filters each source to 16 kHz,
// and with the linear interpolation it used before (bench/lib/linear_mix.hpp, the anchor). Counters:
// each one's CPU time per block in microseconds (this thread's own time, as /proc/thread-self/
// schedstat counts it), their ratio, the filtered drain's heap allocations per block, and the
// 1-minute load average. Repetitions give the median and the min-max of each. Run pinned:
//   taskset -c 3 build/release/bench/audio_pcm_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "audio_pcm.hpp"
#include "lib/linear_mix.hpp"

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

uint64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

double load_average() {
    double one_minute = 0;
    std::ifstream("/proc/loadavg") >> one_minute;
    return one_minute;
}

// One mixer's buffers, state and time.
struct Side {
    SampleBuffer system{{}, 48'000}, microphone{{}, 44'100};
    MixerState state;
    std::string chunks;
    uint64_t cpu_ns = 0;
};

// `milliseconds` of new sound per block and drain.
void blocks(benchmark::State& bench, int milliseconds, bool with_microphone) {
    const Tones tones;
    Side filtered, linear;
    uint64_t system_frame = 0, microphone_frame = 0;
    const size_t system_block = 48 * static_cast<size_t>(milliseconds);
    const size_t microphone_block = 441 * static_cast<size_t>(milliseconds) / 10;
    auto feed = [&] {
        const uint64_t system_at = system_frame, microphone_at = microphone_frame;
        for (Side* side : {&filtered, &linear}) {
            system_frame = system_at;
            microphone_frame = microphone_at;
            append_block(side->system.samples, tones.system, system_frame, system_block);
            if (with_microphone) append_block(side->microphone.samples, tones.microphone, microphone_frame, microphone_block);
            side->chunks.clear();
        }
    };
    auto filter = [&] {
        return drain_chunks_into(filtered.system, filtered.microphone, with_microphone, filtered.state, filtered.chunks);
    };
    auto anchor = [&] {
        return tesvar::bench::linear_drain(linear.system, linear.microphone, with_microphone, linear.state, linear.chunks);
    };
    // Warm up past a few trims, so the buffers, the chunk texts and the filters have their working size.
    for (int i = 0; i < 5'000 / milliseconds + 2; ++i) {
        feed();
        filter();
        anchor();
    }
    filtered.cpu_ns = linear.cpu_ns = 0;
    uint64_t allocated = 0;
    for (auto _ : bench) {
        feed();
        const uint64_t before = allocations.load(std::memory_order_relaxed);
        uint64_t start = thread_cpu_ns();
        benchmark::DoNotOptimize(filter());
        uint64_t middle = thread_cpu_ns();
        allocated += allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(anchor());
        const uint64_t end = thread_cpu_ns();
        filtered.cpu_ns += middle - start;
        linear.cpu_ns += end - middle;
    }
    using benchmark::Counter;
    bench.counters["filter_us"] = Counter(static_cast<double>(filtered.cpu_ns) / 1'000, Counter::kAvgIterations);
    bench.counters["linear_us"] = Counter(static_cast<double>(linear.cpu_ns) / 1'000, Counter::kAvgIterations);
    bench.counters["ratio"] = static_cast<double>(filtered.cpu_ns) / static_cast<double>(std::max<uint64_t>(linear.cpu_ns, 1));
    bench.counters["allocs"] = Counter(static_cast<double>(allocated), Counter::kAvgIterations);
    bench.counters["load"] = load_average();
}

void BM_System10ms(benchmark::State& bench) { blocks(bench, 10, false); }
void BM_SystemAndMicrophone10ms(benchmark::State& bench) { blocks(bench, 10, true); }
void BM_SystemAndMicrophone1s(benchmark::State& bench) { blocks(bench, 1'000, true); }

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

#define TESVAR_AUDIO_BENCH(name)                                                                              \
    BENCHMARK(name)                                                                                           \
        ->Unit(benchmark::kMicrosecond)                                                                       \
        ->Repetitions(9)                                                                                      \
        ->ComputeStatistics("min", smallest)                                                                  \
        ->ComputeStatistics("max", largest)                                                                   \
        ->ReportAggregatesOnly(true)
TESVAR_AUDIO_BENCH(BM_System10ms);
TESVAR_AUDIO_BENCH(BM_SystemAndMicrophone10ms);
TESVAR_AUDIO_BENCH(BM_SystemAndMicrophone1s);

}  // namespace
