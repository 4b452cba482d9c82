#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>

#include "base/deflate.hpp"
#include "base/png.hpp"
#include "png_decode.hpp"

namespace tesvar {
namespace {

using platform::RgbaImage;

// libdeflate's decoder checks the stream, its end and its Adler-32.
std::optional<std::vector<uint8_t>> inflate_all(const std::vector<uint8_t>& stream, size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    size_t size = 0;
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    const auto result = libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), out.data(), out.size(), &size);
    libdeflate_free_decompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
    out.resize(size);
    return out;
}

TEST(FastDeflate, InflatesBackToTheInput) {
    std::mt19937 random(7);
    auto bytes = [&](size_t size, auto pick) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = static_cast<uint8_t>(pick());
        return data;
    };
    std::vector<std::vector<uint8_t>> cases = {
        {},
        {42},
        {1, 1},
        {5, 5, 5, 5},
        bytes(300'000, [&] { return random(); }),                          // noise: stored blocks
        bytes(300'000, [&] { return random() % 40 ? 0 : random(); }),      // sparse, as filtered screens are
        bytes(200'000, [&] { return random() % 3; }),                      // short runs everywhere
        std::vector<uint8_t>(5'000'000, 0),                                // one run across many blocks
    };
    // Repeats at every phase and at the far edge of the window (32,768 back) and past it.
    {
        auto text = bytes(50'000, [&] { return random() % 16; });
        std::vector<uint8_t> repeats = text;
        for (size_t back : {1, 7, 1000, 32767, 32768, 32769, 40000})
            for (size_t length : {8, 9, 300})
                for (size_t k = 0; k < length; ++k) repeats.push_back(repeats[repeats.size() - back]);
        cases.push_back(repeats);
    }
    // Runs whose lengths sit at the limits of one run symbol (258) and just past them.
    for (size_t length : {3, 257, 258, 259, 260, 261, 516, 517, 1000}) {
        std::vector<uint8_t> data = {9};
        data.insert(data.end(), length, 9);
        data.push_back(1);
        cases.push_back(data);
    }
    for (const auto& data : cases) {
        const auto stream = platform::zlib_compress_fast(data);
        EXPECT_EQ(inflate_all(stream, data.size()), std::optional(data)) << "input of " << data.size() << " bytes";
        // The same bytes written in pieces of every small size and some random ones, so runs
        // and the look-back cross the seams.
        for (size_t piece : {1, 2, 3, 17, 0}) {
            platform::FastDeflater deflater;
            for (size_t at = 0; at < data.size();) {
                const size_t size = std::min(data.size() - at, piece ? piece : 1 + random() % 5000);
                deflater.write(std::span(data).subspan(at, size));
                at += size;
            }
            EXPECT_EQ(inflate_all(deflater.finish(), data.size()), std::optional(data))
                << "input of " << data.size() << " bytes in pieces of " << piece;
        }
    }
}

RgbaImage image_of(uint32_t width, uint32_t height, auto pixel) {
    RgbaImage image = platform::image_allocate(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const std::array<uint8_t, 4> p = pixel(x, y);
            std::copy(p.begin(), p.end(), &image.rgba[(size_t{y} * width + x) * 4]);
        }
    return image;
}

TEST(EncodePng, DecodesToTheSamePixelsAsEightBitRgba) {
    std::mt19937 random(3);
    std::vector<RgbaImage> images = {
        image_of(1, 1, [](auto, auto) { return std::array<uint8_t, 4>{1, 2, 3, 4}; }),
        image_of(640, 480, [&](auto, auto) {
            return std::array<uint8_t, 4>{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
        }),
        image_of(300, 200, [](auto x, auto y) {  // smooth shading: Paeth and Average rows
            return std::array<uint8_t, 4>{uint8_t(x + y), uint8_t(x * 2), uint8_t(y * 3), 255};
        }),
        image_of(1000, 50, [](auto x, auto) {  // flat with a stripe: Sub and Up rows
            return x / 100 % 2 ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{30, 60, 90, 128};
        }),
    };
    // Every width up to 40: the vector code's row ends fall at every offset.
    for (uint32_t width = 1; width <= 40; ++width)
        images.push_back(image_of(width, 7, [&](auto x, auto y) {
            return std::array<uint8_t, 4>{uint8_t(x * 37 + y), uint8_t(random() % 4), uint8_t(y * 50), uint8_t(x)};
        }));
    for (const auto& image : images) {
        for (auto deflate : {platform::PngDeflate::fast, platform::PngDeflate::libdeflate}) {
            auto png = platform::image_encode_png(image, deflate);
            ASSERT_TRUE(png) << png.error();
            auto decoded = testing::decode_png(*png);
            ASSERT_TRUE(decoded) << image.width << "x" << image.height;
            EXPECT_EQ(decoded->bit_depth, 8);
            EXPECT_EQ(decoded->colour_type, 6);
            EXPECT_EQ(decoded->interlace, 0);
            EXPECT_EQ(decoded->image.width, image.width);
            EXPECT_EQ(decoded->image.height, image.height);
            EXPECT_EQ(decoded->image.rgba, image.rgba) << image.width << "x" << image.height;
        }
    }
}

TEST(EncodePng, RefusesAnImageWithoutPixels) {
    EXPECT_EQ(platform::image_encode_png(RgbaImage{}).error(), "PNG encoding failed: the image has no pixels");
    EXPECT_FALSE(platform::image_encode_png(RgbaImage{4, 4, platform::PixelBytes(10)}));
}

}  // namespace
}  // namespace tesvar
