#pragma once
// PNG files of RGBA images: 8-bit RGBA (colour type 6), not interlaced, the fastest deflate
// setting, and a filter chosen row by row.
#include <cstdint>
#include <vector>

#include "base/image.hpp"
#include "base/result.hpp"

namespace tesvar::platform {

enum class PngDeflate {
    fast,        // our one-pass deflate for filtered rows (platform/deflate.hpp)
    libdeflate,  // libdeflate's fastest level: a general matcher, kept for comparison
};

Result<std::vector<uint8_t>> image_encode_png(const RgbaImage& image, PngDeflate deflate = PngDeflate::fast);

}  // namespace tesvar::platform
