#pragma once
// A fast zlib stream for filtered image rows: deflate with runs only (distance 1) and a
// Huffman code fitted to each block. Filtered screen content is mostly long runs of zeros
// with literal stretches between them, which this finds in one pass several times faster
// than a general matcher at its fastest level, at a similar size.
#include <cstdint>
#include <span>
#include <vector>

namespace tesvar::platform {

// A complete zlib stream (header, deflate blocks, Adler-32) of `data`.
std::vector<uint8_t> zlib_compress_runs(std::span<const uint8_t> data);

}  // namespace tesvar::platform
