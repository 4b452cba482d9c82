#pragma once
// A fast zlib stream for filtered image rows: one greedy pass that takes runs of a byte first
// and repeats found through a small hash table second, with Huffman codes fitted to each
// block. Filtered screen content is mostly long runs of zeros, repeated glyphs and cheap
// literals; this codes it several times faster than zlib's fastest level at about its size.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tesvar::platform {

// A zlib stream (header, deflate blocks, Adler-32) written piece by piece, so the input never
// has to be in memory whole.
class FastDeflater {
public:
    explicit FastDeflater(size_t expected_input = 0);  // a size hint for the output buffer
    ~FastDeflater();
    FastDeflater(const FastDeflater&) = delete;
    FastDeflater& operator=(const FastDeflater&) = delete;

    void write(std::span<const uint8_t> bytes);
    // The complete stream; the deflater is spent.
    std::vector<uint8_t> finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The complete zlib stream of `data`.
std::vector<uint8_t> zlib_compress_fast(std::span<const uint8_t> data);

}  // namespace tesvar::platform
