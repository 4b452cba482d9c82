// downscale_capture + encode_png on synthetic screens, beside libpng at compression level 1
// with adaptive filtering. Counters: file size in bytes. Run on one core:
//   taskset -c 0 build/release/bench/screenshot_bench
#include <benchmark/benchmark.h>
#include <png.h>

#include <map>
#include <stdexcept>

#include "platform/png.hpp"
#include "screen_content.hpp"
#include "screenshot.hpp"

namespace {

using tesvar::platform::RgbaImage;

const RgbaImage& screen(uint32_t width, uint32_t height) {
    static std::map<std::pair<uint32_t, uint32_t>, RgbaImage> made;
    auto& image = made[{width, height}];
    if (image.rgba.empty()) image = tesvar::bench::synthetic_screen(width, height);
    return image;
}

// The baseline: libpng, zlib level 1, every filter tried row by row.
std::vector<uint8_t> libpng_encode(const RgbaImage& image) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&image.rgba[size_t{y} * image.width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

enum class Encoder { libpng_baseline, libdeflate, tesvar };

template <Encoder kEncoder>
void pipeline(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
    const RgbaImage& source = screen(width, height);
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RgbaImage capture = source;  // the capture is handed over, as take_screenshot does
        state.ResumeTiming();
        const RgbaImage scaled = tesvar::downscale_capture(std::move(capture));
        if constexpr (kEncoder == Encoder::libpng_baseline) {
            bytes = libpng_encode(scaled).size();
        } else {
            auto png = kEncoder == Encoder::tesvar
                           ? tesvar::encode_png(scaled)
                           : tesvar::platform::image_encode_png(scaled, tesvar::platform::PngDeflate::libdeflate);
            if (!png) state.SkipWithError(png.error().c_str());
            bytes = png ? png->size() : 0;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

// libpng at level 1 with every filter tried: the baseline.
void BM_Pipeline_Baseline_libpng(benchmark::State& state) { pipeline<Encoder::libpng_baseline>(state); }
// Our filtering and PNG writer with libdeflate's fastest level.
void BM_Pipeline_Libdeflate(benchmark::State& state) { pipeline<Encoder::libdeflate>(state); }
// What encode_png does: our filtering with the run-and-Huffman deflate.
void BM_Pipeline_Tesvar(benchmark::State& state) { pipeline<Encoder::tesvar>(state); }

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({2560, 1440})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

BENCHMARK(BM_Pipeline_Baseline_libpng)->Apply(sizes);
BENCHMARK(BM_Pipeline_Libdeflate)->Apply(sizes);
BENCHMARK(BM_Pipeline_Tesvar)->Apply(sizes);

}  // namespace
