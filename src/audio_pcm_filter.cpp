#include "audio_pcm_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <numeric>

#include "audio_pcm.hpp"
#include "base/hot_path.hpp"

namespace tesvar::audio_pcm {

namespace {

constexpr int64_t kOutputHz = 16'000;
constexpr double kStopbandDecibels = 90;
// For sources above 16 kHz: speech keeps everything to 7 kHz, and nothing from 8 kHz up is left
// to fold back below 8 kHz.
constexpr double kPassbandEdge = 7'000;
constexpr double kStopbandEdge = 8'000;
// A rate whose positions fall on at most this many offsets within a sample (44.1 kHz: 160) gets a
// row for each; any other rate gets rows at 1/256 of a sample and interpolates between the two
// nearest, within a table of at most kLargestTable coefficients.
constexpr uint64_t kExactPhases = 640;
constexpr uint64_t kInterpolatedPhases = 256;
constexpr size_t kLargestTable = size_t{1} << 20;

double bessel_i0(double x) {
    const double quarter = x * x / 4;
    double sum = 1, term = 1;
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= quarter / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double sinc(double x) { return x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// The filter's sum over `n` samples, each taken relative to `ref`: a constant signal (silence, DC)
// then comes out exactly as it went in, whatever the rounding of the coefficients. Sixteen
// independent sums, added in one fixed order: the compiler keeps them in two vector registers
// whose additions overlap, and every build gives the same bits on the same machine.
inline float dot(const float* c, const float* s, size_t n, float ref) {
    constexpr size_t kLanes = 16;
    float lanes[kLanes] = {};
    size_t k = 0;
    for (; k + kLanes <= n; k += kLanes)
        for (size_t j = 0; j < kLanes; ++j) lanes[j] += c[k + j] * (s[k + j] - ref);
    for (; k + kLanes / 2 <= n; k += kLanes / 2)
        for (size_t j = 0; j < kLanes / 2; ++j) lanes[j] += c[k + j] * (s[k + j] - ref);
    float tail = 0;
    for (; k < n; ++k) tail += c[k] * (s[k] - ref);
    for (size_t width = kLanes / 2; width > 0; width /= 2)
        for (size_t j = 0; j < width; ++j) lanes[j] += lanes[j + width];
    return lanes[0] + tail;
}

// The same between two neighbouring rows, `f` of the way from the first to the second.
inline float dot_between(const float* c0, const float* c1, const float* s, size_t n, float ref, float f) {
    return (1 - f) * dot(c0, s, n, ref) + f * dot(c1, s, n, ref);
}

struct Table {
    const float* rows;
    size_t taps;
    size_t half_width;
    uint64_t phases;
    int64_t rate;
};

TESVAR_HOT_PATH void run_filter(const Table& table, const float* samples, size_t length, uint64_t first, size_t count,
                                float* out) {
    const auto taps = static_cast<int64_t>(table.taps);
    for (size_t k = 0; k < count; ++k) {
        // Source position x = rate * (p - delay) / 16,000 = centre + remainder / 16,000.
        const int64_t numerator = table.rate * (static_cast<int64_t>(first + k) - static_cast<int64_t>(kFilterDelay));
        int64_t centre = numerator / kOutputHz;
        int64_t remainder = numerator % kOutputHz;
        if (remainder < 0) {
            remainder += kOutputHz;
            --centre;
        }
        const uint64_t scaled = static_cast<uint64_t>(remainder) * table.phases;
        const float* row = table.rows + scaled / kOutputHz * table.taps;
        const uint64_t between = scaled % kOutputHz;

        const int64_t start = centre - static_cast<int64_t>(table.half_width) + 1;
        const int64_t from = std::max<int64_t>(0, -start);
        const int64_t to = std::min<int64_t>(taps, static_cast<int64_t>(length) - start);
        if (to <= from) {
            out[k] = 0;
            continue;
        }
        const float ref = from == 0 && to == taps ? samples[centre] : 0.0f;
        const float* s = samples + (start + from);
        const auto n = static_cast<size_t>(to - from);
        out[k] = ref + (between == 0 ? dot(row + from, s, n, ref)
                                     : dot_between(row + from, row + table.taps + from, s, n, ref,
                                                   static_cast<float>(between) / static_cast<float>(kOutputHz)));
    }
}

}  // namespace

bool is_source_rate(double rate) { return rate >= kLowestRate && rate <= kHighestRate && rate == std::floor(rate); }

SourceFilter::SourceFilter(uint32_t rate) : rate_(rate) {
    const double hz = rate;
    // Cutoff and transition width in cycles per source sample.
    double cutoff = 0.5, transition = 0.5;
    if (rate > kOutputHz) {
        cutoff = (kPassbandEdge + kStopbandEdge) / 2 / hz;
        transition = (kStopbandEdge - kPassbandEdge) / hz;
    } else if (rate < kOutputHz) {
        cutoff = 15.0 / 32;  // from 7/16 of the rate to its half: 16 kHz sources' band, scaled
        transition = 1.0 / 16;
    }
    // Kaiser's estimate of the length for the attenuation; a source at 16 kHz is passed on as it is.
    const double wanted =
        rate == kOutputHz ? 1 : std::ceil((kStopbandDecibels - 7.95) / (2.285 * 2 * std::numbers::pi * transition) / 2);
    const double room = std::floor(hz * static_cast<double>(kFilterDelay) / kOutputHz) - 1;
    half_width_ = static_cast<size_t>(std::clamp(wanted, 1.0, room));
    taps_ = 2 * half_width_;
    const uint64_t offsets = kOutputHz / std::gcd(static_cast<int64_t>(rate), kOutputHz);
    const bool exact = offsets <= kExactPhases && (offsets + 1) * taps_ <= kLargestTable;
    phases_ = exact ? offsets : std::min<uint64_t>(kInterpolatedPhases, kLargestTable / taps_ - 1);

    const double beta = 0.1102 * (kStopbandDecibels - 8.7);
    const double window_scale = bessel_i0(beta);
    const auto half = static_cast<double>(half_width_);
    rows_.resize((phases_ + 1) * taps_);
    std::vector<double> row(taps_);
    for (uint64_t phase = 0; phase <= phases_; ++phase) {
        const double offset = static_cast<double>(phase) / static_cast<double>(phases_);
        double sum = 0;
        for (size_t j = 0; j < taps_; ++j) {
            const double t = offset + half - 1 - static_cast<double>(j);  // from the tap's sample to the centre
            const double u = t / half;
            const double window = std::abs(u) <= 1 ? bessel_i0(beta * std::sqrt(1 - u * u)) / window_scale : 0;
            row[j] = 2 * cutoff * sinc(2 * cutoff * t) * window;
            sum += row[j];
        }
        for (size_t j = 0; j < taps_; ++j) rows_[phase * taps_ + j] = static_cast<float>(row[j] / sum);
    }
}

std::shared_ptr<const SourceFilter> SourceFilter::for_rate(uint32_t rate) {
    struct Kept {
        std::mutex mutex;
        std::array<std::shared_ptr<const SourceFilter>, 4> filters;  // the rates of the last captures
        size_t next = 0;
    };
    static auto* kept = new Kept;  // never destroyed: a reader may still drain while the process ends
    std::lock_guard lock(kept->mutex);
    for (const auto& filter : kept->filters)
        if (filter && filter->rate() == rate) return filter;
    auto made = std::make_shared<const SourceFilter>(rate);
    kept->filters[kept->next++ % kept->filters.size()] = made;
    return made;
}

void SourceFilter::run(const float* samples, size_t length, uint64_t first, size_t count, float* out) const {
    run_filter({rows_.data(), taps_, half_width_, phases_, rate_}, samples, length, first, count, out);
}

}  // namespace tesvar::audio_pcm
