#pragma once
// Taking one source to 16 kHz without aliasing: a Kaiser-windowed sinc low-pass (flat to 7 kHz,
// at least 90 dB down from 8 kHz; for sources below 16 kHz, below their own Nyquist frequency),
// evaluated at each output position straight from the source's samples. The filter keeps no
// state of its own: what it needs of the past is still in the buffer (the mix trims it only
// once it is behind the filter), so the output is the same however the samples are cut into
// drains, and the same in every process that reads the shared buffers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tesvar::audio_pcm {

// Output positions by which the filtered output trails its sources (6 ms): the filter of output
// position p is centred on source time (p - kFilterDelay) / 16,000 s, so every sample it reads
// is there once the buffer supplies position p.
inline constexpr uint64_t kFilterDelay = 96;
// The rates a source can run at: whole numbers of Hz in this range.
inline constexpr double kLowestRate = 1'000;
inline constexpr double kHighestRate = 768'000;

bool is_source_rate(double rate);

class SourceFilter {
public:
    // The filter of one rate (is_source_rate), made once per process and kept for the next drains.
    static std::shared_ptr<const SourceFilter> for_rate(uint32_t rate);
    explicit SourceFilter(uint32_t rate);

    uint32_t rate() const { return rate_; }
    // Source samples each side of the filter's centre it reads.
    size_t half_width() const { return half_width_; }

    // The filtered values of `count` output positions from `first` into `out`. Samples before the
    // buffer's start, or past `length`, count as silence.
    void run(const float* samples, size_t length, uint64_t first, size_t count, float* out) const;

private:
    uint32_t rate_;
    size_t half_width_;
    size_t taps_;     // 2 * half_width_
    uint64_t phases_;  // rows for the offsets k / phases_ of a sample, k = 0 .. phases_
    std::vector<float> rows_;
};

}  // namespace tesvar::audio_pcm
