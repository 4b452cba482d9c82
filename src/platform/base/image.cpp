/*
 * Resizes RGBA images by nearest neighbour or by a separable triangle filter. image_resize raises
 * the target to at least 1x1, returns a zeroed image for an empty source, and otherwise picks a
 * filter. The triangle path first builds per-axis taps in triangle_taps. It then resamples source
 * rows horizontally on demand into a small ring of float rows, blends those rows vertically for
 * each output row, and rounds the result to bytes. The nearest path copies the source pixel whose
 * cell holds each destination pixel's centre.
 */
#include "base/image.hpp"

#include <algorithm>
#include <cmath>

namespace tesvar::platform {

RgbaImage image_allocate(uint32_t width, uint32_t height) {
    RgbaImage image{width, height, {}};
    image.rgba.resize(size_t{width} * height * 4);
    return image;
}

namespace {

// For each destination index along one axis: the first source index and its weights.
struct Taps {
    // Per destination index: the first source index read, and how many of its `span` weights are
    // used (always at least one and at most `span`).
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;  // `span` weights per destination index
    uint32_t span = 0;
};

// Example, 4 source pixels to 2: ratio 2, span 6; output 0 has centre 1.0, window 0..2, and raw
// weights 0.75, 0.75 and 0.25, which normalise to about 0.43, 0.43 and 0.14.
Taps triangle_taps(uint32_t source, uint32_t destination) {
    const double ratio = double(source) / destination;
    const double stretch = std::max(1.0, ratio);  // the kernel widens when shrinking
    const double support = stretch;
    Taps taps;
    // A window from floor(centre - support) to ceil(centre + support) holds at most 2 * support +
    // 2 indices, so every window fits in one row of weights.
    taps.span = static_cast<uint32_t>(std::ceil(support * 2)) + 2;
    taps.first.resize(destination);
    taps.count.resize(destination);
    taps.weights.assign(size_t{destination} * taps.span, 0.0f);
    for (uint32_t out = 0; out < destination; ++out) {
        const double centre = (out + 0.5) * ratio;
        auto left = static_cast<int64_t>(std::floor(centre - support));
        auto right = static_cast<int64_t>(std::ceil(centre + support));
        // The window is clamped inside the source, kept at least one pixel wide, and cut to `span`
        // so its weights never run into the next row.
        left = std::clamp<int64_t>(left, 0, source - 1);
        right = std::clamp<int64_t>(right, left + 1, source);
        right = std::min<int64_t>(right, left + taps.span);
        double sum = 0;
        float* weights = &taps.weights[size_t{out} * taps.span];
        for (int64_t i = left; i < right; ++i) {
            // The distance is measured from pixel centres (i + 0.5) and divided by `stretch`, so
            // when shrinking the weight reaches zero only a full source step per unit of ratio
            // away.
            const double w = std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / stretch));
            weights[i - left] = static_cast<float>(w);
            sum += w;
        }
        // Normalising makes each set of weights add up to 1, so a flat colour keeps its value and
        // edge windows cut by the clamp are not darkened.
        if (sum > 0)
            for (int64_t i = left; i < right; ++i) weights[i - left] = static_cast<float>(weights[i - left] / sum);
        else
            weights[0] = 1.0f;  // a tap exactly between pixels: take the nearest
        taps.first[out] = static_cast<uint32_t>(left);
        taps.count[out] = static_cast<uint32_t>(right - left);
    }
    return taps;
}

// Rounds to the nearest integer and clamps to 0..255, so float error in the weighted sums cannot
// wrap a byte.
uint8_t to_byte(float value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l)); }

RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height) {
    const Taps across = triangle_taps(image.width, width);
    const Taps down = triangle_taps(image.height, height);

    // Rows resampled across, kept in a ring as large as one vertical window: the windows
    // only move forward, so each source row is resampled once.
    const uint32_t ring_size = down.span;
    // Each ring slot holds one horizontally resampled row. `ring_row` names the source row a slot
    // holds, with -1 for none. A window has at most `span` consecutive rows, so no two of them
    // share a slot.
    std::vector<float> ring(size_t{ring_size} * width * 4);
    std::vector<int64_t> ring_row(ring_size, -1);
    auto across_row = [&](uint32_t y) -> const float* {
        float* row = &ring[size_t{y % ring_size} * width * 4];
        if (ring_row[y % ring_size] == y) return row;
        ring_row[y % ring_size] = y;
        const uint8_t* source = &image.rgba[size_t{y} * image.width * 4];
        for (uint32_t x = 0; x < width; ++x) {
            const float* weights = &across.weights[size_t{x} * across.span];
            const uint8_t* pixel = source + size_t{across.first[x]} * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (uint32_t t = 0; t < across.count[x]; ++t, pixel += 4) {
                r += weights[t] * pixel[0];
                g += weights[t] * pixel[1];
                b += weights[t] * pixel[2];
                a += weights[t] * pixel[3];
            }
            float* out = row + size_t{x} * 4;
            out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        }
        return row;
    };

    // In the vertical pass, each output row sums its window's cached rows by weight into
    // `accumulated`, which is cleared for every row.
    RgbaImage resized = image_allocate(width, height);
    std::vector<float> accumulated(size_t{width} * 4);
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(accumulated.begin(), accumulated.end(), 0.0f);
        const float* weights = &down.weights[size_t{y} * down.span];
        for (uint32_t t = 0; t < down.count[y]; ++t) {
            const float* row = across_row(down.first[y] + t);
            for (size_t i = 0; i < accumulated.size(); ++i) accumulated[i] += weights[t] * row[i];
        }
        uint8_t* out = &resized.rgba[size_t{y} * width * 4];
        for (size_t i = 0; i < accumulated.size(); ++i) out[i] = to_byte(accumulated[i]);
    }
    return resized;
}

RgbaImage resize_nearest(const RgbaImage& image, uint32_t width, uint32_t height) {
    std::vector<uint32_t> columns(width);
    for (uint32_t x = 0; x < width; ++x)
        columns[x] = std::min<uint32_t>(static_cast<uint32_t>((x + 0.5) * image.width / width), image.width - 1);
    RgbaImage resized = image_allocate(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t source_y = std::min<uint32_t>(static_cast<uint32_t>((y + 0.5) * image.height / height), image.height - 1);
        const uint8_t* source = &image.rgba[size_t{source_y} * image.width * 4];
        uint8_t* out = &resized.rgba[size_t{y} * width * 4];
        for (uint32_t x = 0; x < width; ++x) std::copy_n(source + size_t{columns[x]} * 4, 4, out + size_t{x} * 4);
    }
    return resized;
}

}  // namespace

RgbaImage image_resize(const RgbaImage& image, uint32_t width, uint32_t height, ResizeFilter filter) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // An empty source has no pixels to sample, so the result is transparent black at the requested
    // size.
    if (image.width == 0 || image.height == 0) {
        RgbaImage empty = image_allocate(width, height);
        std::fill(empty.rgba.begin(), empty.rgba.end(), 0);
        return empty;
    }
    return filter == ResizeFilter::nearest ? resize_nearest(image, width, height)
                                           : resize_triangle(image, width, height);
}

}  // namespace tesvar::platform
