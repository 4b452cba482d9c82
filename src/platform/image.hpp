#pragma once
// RGBA images as the capture path hands them around, and resizing them.
#include <cstdint>
#include <vector>

namespace tesvar::platform {

// Row by row from the top, 4 bytes a pixel: red, green, blue, alpha. `rgba` holds exactly
// width * height * 4 bytes.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// An image of the given size whose pixels the caller is about to overwrite.
RgbaImage image_allocate(uint32_t width, uint32_t height);

enum class ResizeFilter { nearest, triangle };

// Resamples to `width` x `height` (each at least 1). Triangle is a linear filter whose
// support widens with the shrink factor, so every source pixel contributes.
RgbaImage image_resize(const RgbaImage& image, uint32_t width, uint32_t height, ResizeFilter filter);

}  // namespace tesvar::platform
