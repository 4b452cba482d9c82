/*
 * Decodes PNG bytes with libpng's simplified reader into 8-bit RGBA, but keeps bit depth, colour
 * type and interlace as stored in the file, so tests see what the encoder wrote; any read failure
 * gives nullopt.
 */
#pragma once
// Reads a PNG back with libpng, independently of our encoder.
#include <png.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/image.hpp"

namespace tesvar::testing {

struct DecodedPng {
    platform::RgbaImage image;
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
};

inline std::optional<DecodedPng> decode_png(std::string_view bytes) {
    png_image reader{};
    reader.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&reader, bytes.data(), bytes.size())) return std::nullopt;
    DecodedPng decoded;
    // The header as written, before libpng converts anything.
    if (bytes.size() >= 29) {
        // The signature (8 bytes), IHDR length and type (8) and width and height (8) put bit depth
        // at offset 24, colour type at 25 and interlace at 28.
        decoded.bit_depth = static_cast<uint8_t>(bytes[24]);
        decoded.colour_type = static_cast<uint8_t>(bytes[25]);
        decoded.interlace = static_cast<uint8_t>(bytes[28]);
    }
    reader.format = PNG_FORMAT_RGBA;
    decoded.image = {reader.width, reader.height, platform::PixelBytes(PNG_IMAGE_SIZE(reader))};
    if (!png_image_finish_read(&reader, nullptr, decoded.image.rgba.data(), 0, nullptr)) return std::nullopt;
    return decoded;
}

inline std::optional<DecodedPng> decode_png(const std::vector<uint8_t>& bytes) {
    return decode_png(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tesvar::testing
