// The real X11 capture under Xvfb: a window painted with a known pattern is captured through
// capture_screen, stored as PNG by encode_png, read back with libpng and compared pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gtk/x11_capture.hpp"
#include "screenshot.hpp"
#include "fakes/test_support.hpp"

// After our headers: Xlib defines Status and None as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Window position and size in root coordinates; the pixel check reads the decoded screenshot at
// row kTop + y, column kLeft + x, so these values tie the painted area to the compared area.
constexpr int kLeft = 100, kTop = 80, kWidth = 256, kHeight = 128;

// Each channel is cut to 8 bits by the uint8_t casts. For example, x = 200 and y = 100 give r =
// 200, g = 200 and b = ((200 ^ 100) * 3) mod 256 = (172 * 3) mod 256 = 4. With a width of 256 and
// a height of 128, red and green never wrap.
std::array<uint8_t, 3> pattern(int x, int y) {
    return {uint8_t(x), uint8_t(y * 2), uint8_t((x ^ y) * 3)};
}

// Owns one top-level window that shows the pattern. It is created, mapped and painted in the
// constructor and destroyed in the destructor, so the pattern is on screen for exactly the
// object's scope.
class PaintedWindow {
public:
    explicit PaintedWindow(Display* display) : display_(display) {
        const int screen = DefaultScreen(display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // placed exactly, with or without a window manager
        // Without ExposureMask, the Expose event that wait_for_expose polls for would never be
        // delivered to this client.
        attributes.event_mask = ExposureMask;
        window_ = XCreateWindow(display, RootWindow(display, screen), kLeft, kTop, kWidth, kHeight, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        // Raised to the top so no other window covers the pattern that the capture later reads.
        XMapRaised(display, window_);
        // Painting happens only after the first Expose, since the server need not keep what was
        // drawn into a window that was not yet viewable.
        wait_for_expose();
        paint(screen);
        // A source window of 0 makes this an absolute move to (kLeft + 10, kTop + 10) on the root;
        // the test expects cursor_position to report exactly this point.
        XWarpPointer(display, 0, RootWindow(display, screen), 0, 0, 0, 0, kLeft + 10, kTop + 10);
        // Blocks until the server has handled the paint and the pointer move, so a capture taken
        // right after sees both.
        XSync(display, False);
    }
    ~PaintedWindow() {
        XDestroyWindow(display_, window_);
        // The sync makes the destruction reach the server before the caller goes on to close the
        // display.
        XSync(display_, False);
    }

private:
    void wait_for_expose() {
        XEvent event;
        // XCheckWindowEvent does not block, so wait_until repeats it until an Expose arrives or
        // the wait ends. A timeout records a failure but still lets the constructor paint.
        if (!tesvar::testing::wait_until([&] { return XCheckWindowEvent(display_, window_, ExposureMask, &event); }))
            ADD_FAILURE() << "the window was never exposed";
    }

    // Builds a client-side ZPixmap image in the default visual and depth, fills it with the
    // pattern and sends it with one XPutImage.
    void paint(int screen) {
        Visual* visual = DefaultVisual(display_, screen);
        XImage* image = XCreateImage(display_, visual, DefaultDepth(display_, screen), ZPixmap, 0, nullptr, kWidth,
                                     kHeight, 32, 0);
        // In a void helper, ASSERT_NE only returns from paint; the test itself continues.
        ASSERT_NE(image, nullptr);
        // The buffer comes from malloc because XDestroyImage later releases the data together with
        // the image.
        image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * kHeight));
        // Moves an 8-bit value up to the lowest set bit of the mask, and the & drops bits beyond
        // the mask. For example, red_mask 0xff0000 has 16 trailing zeros, so 0xC8 becomes
        // 0xC80000. The mask must be nonzero, because __builtin_ctzl(0) is undefined.
        auto place = [](unsigned long value, unsigned long mask) {
            return (value << __builtin_ctzl(mask)) & mask;
        };
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const auto [r, g, b] = pattern(x, y);
                XPutPixel(image, x, y, place(r, visual->red_mask) | place(g, visual->green_mask) | place(b, visual->blue_mask));
            }
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        XPutImage(display_, window_, gc, image, 0, 0, 0, 0, kWidth, kHeight);
        XFreeGC(display_, gc);
        XDestroyImage(image);
        XSync(display_, False);
    }

    // The display is borrowed from the test and must outlive this object; the window is owned and
    // is destroyed in the destructor.
    Display* display_;
    ::Window window_;
};

// Decodes with libpng's simplified API and returns an empty image if either reading step fails.
tesvar::platform::RgbaImage decode(const std::vector<uint8_t>& bytes) {
    png_image reader{};
    reader.version = PNG_IMAGE_VERSION;
    tesvar::platform::RgbaImage image;
    if (!png_image_begin_read_from_memory(&reader, bytes.data(), bytes.size())) return image;
    // Setting RGBA before PNG_IMAGE_SIZE fixes the buffer at 4 bytes per pixel, whatever format
    // the file stores, which the pixel indexing in the test relies on.
    reader.format = PNG_FORMAT_RGBA;
    image = {reader.width, reader.height, tesvar::platform::PixelBytes(PNG_IMAGE_SIZE(reader))};
    // A row stride of 0 tells libpng that rows are packed back to back, width * 4 bytes each.
    if (!png_image_finish_read(&reader, nullptr, image.rgba.data(), 0, nullptr)) image = {};
    return image;
}

TEST(X11Capture, CapturesAPaintedWindowThroughSharedMemoryAndWithout) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is unset)";
    Display* display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "the X display cannot be opened";
    {
        PaintedWindow window(display);
        // The same checks run on the shared-memory path and on the plain XGetImage path.
        for (bool shared_memory : {true, false}) {
            SCOPED_TRACE(shared_memory ? "XShm" : "XGetImage");
            tesvar::platform::gtk::X11Capture capture({}, shared_memory);

            auto monitors = capture.monitors();
            ASSERT_TRUE(monitors) << monitors.error();
            ASSERT_FALSE(monitors->empty());
            auto cursor = capture.cursor_position();
            ASSERT_TRUE(cursor) << cursor.error();
            EXPECT_EQ(cursor->x, kLeft + 10);
            EXPECT_EQ(cursor->y, kTop + 10);

            // Twice: the second capture reuses the shared segment of the first.
            for (int round = 0; round < 2; ++round) {
                auto captured = tesvar::capture_screen(capture);
                ASSERT_TRUE(captured) << captured.error();
                const auto screen_width = uint32_t(DisplayWidth(display, DefaultScreen(display)));
                ASSERT_EQ(captured->width, screen_width);
                // The decoded width is checked against the screen width again, so the downscale
                // step is expected to leave this screen's size unchanged.
                auto png = tesvar::encode_png(tesvar::downscale_capture(std::move(*captured)));
                ASSERT_TRUE(png) << png.error();
                const auto image = decode(*png);
                ASSERT_EQ(image.width, screen_width);
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        // Example: with a 1280-pixel-wide screen, x = y = 0 reads from byte (80 *
                        // 1280 + 100) * 4 = 410000.
                        const uint8_t* got = &image.rgba[(size_t(kTop + y) * image.width + kLeft + x) * 4];
                        const auto [r, g, b] = pattern(x, y);
                        // Alpha must come back as 255, so the capture path yields fully opaque
                        // pixels.
                        ASSERT_EQ((std::array{got[0], got[1], got[2], got[3]}), (std::array<uint8_t, 4>{r, g, b, 255}))
                            << "pixel " << x << "," << y;
                    }
            }
        }
    }
    // Closed only after the inner scope has ended, so PaintedWindow's destructor still runs
    // against an open display.
    XCloseDisplay(display);
}

TEST(X11Capture, ClearErrors) {
    // The display name ":250" is expected not to exist; the error message repeats the name in
    // quotes.
    tesvar::platform::gtk::X11Capture nowhere(":250");
    auto monitors = nowhere.monitors();
    ASSERT_FALSE(monitors);
    EXPECT_EQ(monitors.error(), "cannot open the X display \":250\"");

    // The checks below need a real display to open, so only the unreachable-display case runs
    // without DISPLAY.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is unset)";
    tesvar::platform::gtk::X11Capture capture;
    // A monitor at x = 100000 cannot overlap the screen; the error names it as WxH+X+Y.
    auto outside = capture.capture_monitor({"ghost", 100000, 0, 640, 480, false});
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().starts_with("the monitor 640x480+100000+0 lies outside the ")) << outside.error();
}

}  // namespace
