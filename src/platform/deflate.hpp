#pragma once
// A fast zlib stream for filtered image rows: deflate with runs only (distance 1) and a
// Huffman code fitted to each block. Filtered screen content is mostly long runs of zeros
// with literal stretches between them, which this finds in one pass several times faster
// than a general matcher at its fastest level, at a similar size.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tesvar::platform {

// A zlib stream (header, deflate blocks, Adler-32) written piece by piece, so the input never
// has to be in memory whole.
class RunDeflater {
public:
    explicit RunDeflater(size_t expected_input = 0);  // a size hint for the output buffer
    ~RunDeflater();
    RunDeflater(const RunDeflater&) = delete;
    RunDeflater& operator=(const RunDeflater&) = delete;

    void write(std::span<const uint8_t> bytes);
    // The complete stream; the deflater is spent.
    std::vector<uint8_t> finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The complete zlib stream of `data`.
std::vector<uint8_t> zlib_compress_runs(std::span<const uint8_t> data);

}  // namespace tesvar::platform
