#include "base/png.hpp"

#include <libdeflate.h>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "base/deflate.hpp"
#include "base/hot_path.hpp"

namespace tesvar::platform {

namespace {

constexpr uint32_t kMaxSide = 0x7FFFFFFF;       // PNG's limit for a width or height
constexpr size_t kMaxChunkData = 0x7FFFFFFF;    // PNG's limit for one chunk's data
constexpr int kFastestLevel = 1;                // libdeflate's fastest level
constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void append_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
    put_u32(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_u32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// PNG's filter types (method 0); each predicts a byte from its left (a), upper (b) and
// upper-left (c) neighbours, and the row stores the difference.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr int kFilters = 5;

inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

inline uint8_t filtered_byte(int filter, int x, int a, int b, int c) {
    switch (filter) {
        case kSub: return static_cast<uint8_t>(x - a);
        case kUp: return static_cast<uint8_t>(x - b);
        case kAverage: return static_cast<uint8_t>(x - ((a + b) >> 1));
        case kPaeth: return static_cast<uint8_t>(x - paeth(a, b, c));
        default: return static_cast<uint8_t>(x);
    }
}

// How far a filtered byte is from zero, read as signed: summed over a row, the usual
// estimate of how well deflate will compress it.
inline uint32_t magnitude(uint8_t filtered) {
    const int v = static_cast<int8_t>(filtered);
    return static_cast<uint32_t>(v < 0 ? -v : v);
}

// Pixels are 4 bytes: byte i's left neighbour is byte i - 4, zero for the first pixel.
constexpr size_t kPixel = 4;

using Costs = std::array<uint64_t, kFilters>;

// The filter of a row is chosen from every second group of 16 bytes: files grow by less
// than 0.1% against looking at every byte, and the choice costs half as much.
constexpr size_t kSampleStride = 2;
constexpr size_t kStripBytes = 64 * 1024;  // filtered rows handed on together

void costs_scalar(const uint8_t* row, const uint8_t* above, size_t from, size_t to, Costs& costs) {
    for (size_t i = from; i < to; ++i) {
        const int a = i >= kPixel ? row[i - kPixel] : 0, c = i >= kPixel ? above[i - kPixel] : 0;
        for (int f = 0; f < kFilters; ++f) costs[f] += magnitude(filtered_byte(f, row[i], a, above[i], c));
    }
}

void apply_scalar(int filter, const uint8_t* row, const uint8_t* above, size_t from, size_t to, uint8_t* out) {
    for (size_t i = from; i < to; ++i) {
        const int a = i >= kPixel ? row[i - kPixel] : 0, c = i >= kPixel ? above[i - kPixel] : 0;
        out[i] = filtered_byte(filter, row[i], a, above[i], c);
    }
}

#if defined(__x86_64__) || defined(_M_X64)

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// |x| of each byte read as signed, summed into the two 64-bit lanes of `sum`.
inline __m128i add_magnitudes(__m128i sum, __m128i filtered) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i magnitudes = _mm_min_epu8(filtered, _mm_sub_epi8(zero, filtered));
    return _mm_add_epi64(sum, _mm_sad_epu8(magnitudes, zero));
}

inline uint64_t lanes_total(__m128i sum) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(sum)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}

inline __m128i average_floor(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of 8 bytes widened to 16 bits.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i use_c = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(use_c, c), _mm_andnot_si128(use_c, b));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i paeth_predict(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(
        paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero)),
        paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero)));
}

// The five costs of bytes from kPixel on, from one group of 16 bytes in every kSampleStride:
// that estimates the row's costs well at a fraction of the work. Answers where the sampling
// stopped.
TESVAR_HOT_PATH size_t costs_vector(const uint8_t* row, const uint8_t* above, size_t size, Costs& costs) {
    __m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
    size_t i = kPixel;
    for (; i + 16 <= size; i += 16 * kSampleStride) {
        const __m128i x = load(row + i), a = load(row + i - kPixel), b = load(above + i),
                      c = load(above + i - kPixel);
        none = add_magnitudes(none, x);
        sub = add_magnitudes(sub, _mm_sub_epi8(x, a));
        up = add_magnitudes(up, _mm_sub_epi8(x, b));
        average = add_magnitudes(average, _mm_sub_epi8(x, average_floor(a, b)));
        paeth = add_magnitudes(paeth, _mm_sub_epi8(x, paeth_predict(a, b, c)));
    }
    costs[kNone] += lanes_total(none);
    costs[kSub] += lanes_total(sub);
    costs[kUp] += lanes_total(up);
    costs[kAverage] += lanes_total(average);
    costs[kPaeth] += lanes_total(paeth);
    return i;
}

template <int F>
inline size_t apply_vector_as(const uint8_t* row, const uint8_t* above, size_t size, uint8_t* out) {
    size_t i = kPixel;
    for (; i + 16 <= size; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - kPixel), b = load(above + i);
        __m128i predicted;
        if constexpr (F == kSub) predicted = a;
        else if constexpr (F == kUp) predicted = b;
        else if constexpr (F == kAverage) predicted = average_floor(a, b);
        else predicted = paeth_predict(a, b, load(above + i - kPixel));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predicted));
    }
    return i;
}

TESVAR_HOT_PATH size_t apply_vector(int filter, const uint8_t* row, const uint8_t* above, size_t size, uint8_t* out) {
    switch (filter) {
        case kSub: return apply_vector_as<kSub>(row, above, size, out);
        case kUp: return apply_vector_as<kUp>(row, above, size, out);
        case kAverage: return apply_vector_as<kAverage>(row, above, size, out);
        case kPaeth: return apply_vector_as<kPaeth>(row, above, size, out);
        default: return kPixel;
    }
}
#else
size_t costs_vector(const uint8_t*, const uint8_t*, size_t, Costs&) { return kPixel; }
size_t apply_vector(int, const uint8_t*, const uint8_t*, size_t, uint8_t*) { return kPixel; }
#endif

// The PNG scanlines, each row behind its filter-type byte, the filter the one whose bytes
// are nearest to zero; handed to `take` a strip of rows at a time, so they stay in the cache
// between filtering and compressing.
template <class Take>
void filter_rows(const RgbaImage& image, Take&& take) {
    const size_t row_bytes = size_t{image.width} * 4, line_bytes = row_bytes + 1;
    const size_t strip_rows = std::max<size_t>(1, kStripBytes / line_bytes);
    std::vector<uint8_t> strip(strip_rows * line_bytes);
    const std::vector<uint8_t> zeros(row_bytes, 0);
    size_t filled = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.rgba[y * row_bytes];
        const uint8_t* above = y ? row - row_bytes : zeros.data();
        Costs costs{};
        costs_scalar(row, above, 0, kPixel, costs);
        const size_t sampled = costs_vector(row, above, row_bytes, costs);
        if (sampled == kPixel) costs_scalar(row, above, kPixel, row_bytes, costs);  // rows too short to sample
        int best = kNone;
        for (int f = kSub; f < kFilters; ++f)
            if (costs[f] < costs[best]) best = f;

        uint8_t* out = &strip[filled * line_bytes];
        out[0] = static_cast<uint8_t>(best);
        ++out;
        if (best == kNone) {
            std::memcpy(out, row, row_bytes);
        } else {
            apply_scalar(best, row, above, 0, kPixel, out);
            apply_scalar(best, row, above, apply_vector(best, row, above, row_bytes, out), row_bytes, out);
        }
        if (++filled == strip_rows || y + 1 == image.height) {
            take(std::span<const uint8_t>(strip.data(), filled * line_bytes));
            filled = 0;
        }
    }
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

}  // namespace

Result<std::vector<uint8_t>> image_encode_png(const RgbaImage& image, PngDeflate deflate) {
    if (image.width == 0 || image.height == 0) return fail("PNG encoding failed: the image has no pixels");
    if (image.width > kMaxSide || image.height > kMaxSide) return fail("PNG encoding failed: the image is too large");
    if (image.rgba.size() != size_t{image.width} * image.height * 4)
        return fail("PNG encoding failed: the pixel buffer does not match the image size");

    const size_t filtered_size = (size_t{image.width} * 4 + 1) * image.height;
    std::vector<uint8_t> stream;
    if (deflate == PngDeflate::fast) {
        FastDeflater deflater(filtered_size);
        filter_rows(image, [&](std::span<const uint8_t> strip) { deflater.write(strip); });
        stream = deflater.finish();
    } else {
        // libdeflate compresses a whole buffer at once.
        std::vector<uint8_t> lines;
        lines.reserve(filtered_size);
        filter_rows(image, [&](std::span<const uint8_t> strip) { lines.insert(lines.end(), strip.begin(), strip.end()); });
        std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kFastestLevel));
        if (!compressor) return fail("PNG encoding failed: out of memory");
        stream.resize(libdeflate_zlib_compress_bound(compressor.get(), lines.size()));
        stream.resize(
            libdeflate_zlib_compress(compressor.get(), lines.data(), lines.size(), stream.data(), stream.size()));
        if (stream.empty()) return fail("PNG encoding failed: the compressed data did not fit its buffer");
    }
    const size_t compressed = stream.size();

    std::vector<uint8_t> png;
    png.reserve(compressed + 64 + compressed / kMaxChunkData * 12);
    png.insert(png.end(), kSignature.begin(), kSignature.end());
    std::vector<uint8_t> header;
    put_u32(header, image.width);
    put_u32(header, image.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit, RGBA, deflate, adaptive filters, no interlace
    append_chunk(png, "IHDR", header.data(), header.size());
    for (size_t offset = 0; offset < compressed; offset += kMaxChunkData)
        append_chunk(png, "IDAT", stream.data() + offset, std::min(kMaxChunkData, compressed - offset));
    append_chunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace tesvar::platform
