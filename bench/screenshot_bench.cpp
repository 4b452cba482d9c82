// downscale_capture + encode_png on synthetic screens, beside libpng at compression level 1
// with adaptive filtering (counter file_bytes: the PNG's size), and the whole screenshot after
// its settle wait: capture, scale, encode, write, preview, queue. With DISPLAY set the capture
// is the real X11 one of a screen showing the synthetic picture (start Xvfb at 2560x1440x24).
// Run on one core:
//   Xvfb :103 -screen 0 2560x1440x24 & DISPLAY=:103 taskset -c 0 build/release/bench/screenshot_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include "gtk/x11_capture.hpp"
#include "base/log.hpp"
#include "base/png.hpp"
#include "lib/screen_content.hpp"
#include "screenshot.hpp"
#include "program_identity.hpp"

// After our headers: Xlib defines Status and None as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None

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

// Two seconds of each, except in the test command's single run (TESVAR_BENCH_SMOKE=1), where
// the command line's --benchmark_min_time holds.
void at_least_two_seconds(benchmark::internal::Benchmark* b) {
    const char* smoke = std::getenv("TESVAR_BENCH_SMOKE");
    if (!smoke || std::string_view(smoke) != "1") b->MinTime(2.0);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({2560, 1440})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->Apply(at_least_two_seconds);
}

// ---- the whole screenshot --------------------------------------------------------------

// No windows: the benchmark measures the capture path, not the overlay.
class HeadlessBackend final : public tesvar::platform::Backend {
public:
    tesvar::Status init(const tesvar::platform::DesktopSettings&) override { return {}; }
    void set_page_host(std::shared_ptr<tesvar::platform::PageHost>) override {}
    void set_window_icon(std::string_view, int) override {}
    tesvar::Result<tesvar::platform::WindowHandle> create_window(const tesvar::platform::WindowConfig&) override {
        return tesvar::fail("headless");
    }
    tesvar::platform::WindowHandle window(std::string_view) override { return nullptr; }
    std::vector<tesvar::platform::WindowHandle> windows() override { return {}; }
    tesvar::Result<std::vector<tesvar::platform::Monitor>> monitors() override { return std::vector<tesvar::platform::Monitor>{}; }
    void post(std::function<void()> job) override { job(); }
    bool on_event_thread() const override { return true; }
    int run(std::function<void()> ready) override {
        ready();
        return 0;
    }
    void quit(int) override {}
};

// The synthetic picture as a screen: a copy per capture.
class PictureScreen final : public tesvar::platform::ScreenCapture {
public:
    explicit PictureScreen(const RgbaImage& picture) : picture_(picture) {}
    tesvar::Result<std::vector<tesvar::platform::ScreenMonitor>> monitors() override {
        return std::vector<tesvar::platform::ScreenMonitor>{{"picture", 0, 0, picture_.width, picture_.height, true}};
    }
    tesvar::Result<tesvar::platform::CursorPosition> cursor_position() override {
        return tesvar::platform::CursorPosition{1, 1};
    }
    tesvar::Result<RgbaImage> capture_monitor(const tesvar::platform::ScreenMonitor&) override { return picture_; }

private:
    const RgbaImage& picture_;
};

// Shows `picture` on the X screen in a window above everything, for as long as it lives.
class ShownOnX {
public:
    explicit ShownOnX(const RgbaImage& picture) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, picture.width, picture.height, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        Visual* visual = DefaultVisual(display_, screen);
        XImage* image = XCreateImage(display_, visual, DefaultDepth(display_, screen), ZPixmap, 0, nullptr,
                                     picture.width, picture.height, 32, 0);
        image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * picture.height));
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x) {
                const uint8_t* p = &picture.rgba[(size_t{y} * picture.width + x) * 4];
                XPutPixel(image, x, y, (unsigned long)p[0] << 16 | p[1] << 8 | p[2]);
            }
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        for (uint32_t y = 0; y < picture.height; y += 64)  // in bands: requests have a size limit
            XPutImage(display_, window_, gc, image, 0, y, 0, y, picture.width, std::min(64u, picture.height - y));
        XFreeGC(display_, gc);
        XDestroyImage(image);
        XSync(display_, False);
    }
    ~ShownOnX() {
        if (display_) XCloseDisplay(display_);
    }
    bool shown() const { return display_ != nullptr; }

private:
    Display* display_;
    ::Window window_ = 0;
};

void BM_TakeScreenshotAfterTheWait(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
    const RgbaImage& picture = screen(width, height);
    HeadlessBackend backend;
    const auto data = std::filesystem::temp_directory_path() / "tesvar-screenshot-bench";
    std::filesystem::remove_all(data);
    std::unique_ptr<ShownOnX> shown;
    if (std::getenv("DISPLAY")) shown = std::make_unique<ShownOnX>(picture);
    tesvar::platform::DesktopServices services;  // the capture is all this run uses
    if (shown && shown->shown()) services.screen = std::make_unique<tesvar::platform::gtk::X11Capture>();
    else services.screen = std::make_unique<PictureScreen>(picture);
    auto identity = tesvar::program_identity();
    identity.identifier = "com.tesvar.bench";
    tesvar::platform::App app(backend, std::move(services), std::move(identity), {data, data / "logs"});
    auto app_state = std::make_shared<tesvar::AppState>();
    const auto log = data / "timing.log";
    tesvar::platform::log_configure({.to_stdout = false, .file = log});
    for (auto _ : state) {
        auto outcome = tesvar::capture_and_queue(app, *app_state, nullptr);
        if (!outcome) state.SkipWithError(outcome.error().c_str());
    }
    tesvar::platform::log_configure({});
    // The label: where the capture came from, and the last timing line.
    std::ifstream lines(log);
    std::string line, last;
    while (std::getline(lines, line))
        if (line.find("[screenshot]") != std::string::npos) last = line.substr(line.find("[screenshot]"));
    state.SetLabel(fmt::format("{}; last: {}", shown && shown->shown() ? "X11 capture" : "in-memory capture", last));
    std::filesystem::remove_all(data);
}

BENCHMARK(BM_Pipeline_Baseline_libpng)->Apply(sizes);
BENCHMARK(BM_Pipeline_Libdeflate)->Apply(sizes);
BENCHMARK(BM_Pipeline_Tesvar)->Apply(sizes);
BENCHMARK(BM_TakeScreenshotAfterTheWait)->Args({2560, 1440})->Unit(benchmark::kMillisecond)->Apply(at_least_two_seconds);

}  // namespace
