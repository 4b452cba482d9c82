/*
 * Tests screen capture and the screenshot queue on the fake platform: which monitor capture_screen
 * picks and its error texts, how downscale_capture shrinks a capture by 2x2 averaging and a linear
 * resize, preview sizes and file names, and the take_screenshot, delete_screenshot and
 * clear_screenshots commands with their effects on the overlay window, files, queue, events and
 * log. Each command test builds its own TestApp, whose root holds the files and whose state holds
 * the queue.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "fakes/test_app.hpp"
#include "fakes/log_capture.hpp"
#include "base/encoding.hpp"
#include "base/files.hpp"
#include "png_decode.hpp"
#include "screenshot.hpp"

namespace tesvar {
namespace {

using fakes::TestApp;
using fakes::FakeScreen;
using platform::RgbaImage;
using platform::ScreenMonitor;

// An unreadable file gives an empty string, which then fails to decode rather than throwing.
std::string read_file(const std::filesystem::path& path) {
    auto bytes = platform::file_read(path);
    return bytes ? *bytes : std::string();
}

// Only the permission bits, or 0 when the path cannot be stat'ed.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// ---- choosing and capturing the monitor -------------------------------------------------

TEST(CaptureScreen, ChoosesTheMonitorUnderTheCursorElseThePrimaryElseTheFirst) {
    // Monitors span x from -1280 to -1, 0 to 1919 (primary) and 1920 to 4479, all starting at y 0.
    const ScreenMonitor left{"left", -1280, 0, 1280, 1024, false};
    const ScreenMonitor middle{"middle", 0, 0, 1920, 1080, true};
    const ScreenMonitor right{"right", 1920, 0, 2560, 1440, false};
    struct Case {
        const char* what;
        std::vector<ScreenMonitor> monitors;
        std::optional<platform::CursorPosition> cursor;  // none: the cursor cannot be read
        const char* chosen;
    };
    // Coordinates truncate toward zero: 2000.9 becomes 2000 on the right monitor, -0.5 becomes 0
    // on the middle one and -1.5 becomes -1 on the left. A cursor on no monitor, unreadable or NaN
    // falls to the primary wherever it is listed; NaN reads as (0, 0). 1e300 and -1e300 clamp to
    // 2147483647 and -2147483648, inside the far monitor. Without a primary the first listed
    // monitor wins.
    const Case cases[] = {
        {"cursor on the right", {left, middle, right}, platform::CursorPosition{2000.9, 10}, "right"},
        {"negative coordinates", {left, middle, right}, platform::CursorPosition{-0.5, 3}, "middle"},  // truncated to 0
        {"cursor left of zero", {left, middle, right}, platform::CursorPosition{-1.5, 3}, "left"},
        {"cursor off every monitor", {left, middle, right}, platform::CursorPosition{99999, 99999}, "middle"},
        {"cursor not a number", {left, right, middle}, platform::CursorPosition{NAN, NAN}, "middle"},  // (0, 0)
        {"huge coordinates clamp to the 32-bit ends",
         {middle, ScreenMonitor{"far", 2147483000, -2147483648, 1000, 1000, false}},
         platform::CursorPosition{1e300, -1e300},
         "far"},
        {"cursor unreadable", {left, right, middle}, std::nullopt, "middle"},
        {"no primary", {left, ScreenMonitor{"other", 5000, 0, 800, 600, false}}, std::nullopt, "left"},
    };
    for (const auto& c : cases) {
        FakeScreen screen;
        screen.monitor_list = c.monitors;
        if (c.cursor) screen.cursor = *c.cursor;
        else screen.cursor_error = "no pointer";
        auto image = capture_screen(screen);
        ASSERT_TRUE(image) << c.what << ": " << image.error();
        ASSERT_EQ(screen.captured.size(), 1u) << c.what;
        EXPECT_EQ(screen.captured[0], c.chosen) << c.what;
        // The captured image must match the chosen monitor's width and height.
        const auto& monitor = *std::find_if(c.monitors.begin(), c.monitors.end(),
                                            [&](const ScreenMonitor& m) { return m.name == c.chosen; });
        EXPECT_EQ(image->width, monitor.width) << c.what;
        EXPECT_EQ(image->height, monitor.height) << c.what;
    }
}

// A listing failure passes through as is, an empty list asks for the screen recording permission,
// and a capture failure is prefixed.
TEST(CaptureScreen, FailureTexts) {
    FakeScreen listing_fails;
    listing_fails.monitors_error = "the display went away";
    EXPECT_EQ(capture_screen(listing_fails).error(), "the display went away");

    FakeScreen no_monitors;
    no_monitors.monitor_list.clear();
    EXPECT_EQ(capture_screen(no_monitors).error(),
              "No screen sources available. Ensure Screen Recording permission is granted to Tesvar.");

    FakeScreen copy_fails;
    copy_fails.capture_error = "BadMatch";
    EXPECT_EQ(capture_screen(copy_fails).error(), "Could not capture the screen: BadMatch");
}

// ---- shrinking -----------------------------------------------------------------------------

RgbaImage noise(uint32_t width, uint32_t height, uint32_t seed) {
    // A linear congruential generator fills every byte from its top eight bits, so a seed always
    // gives the same image.
    RgbaImage image = platform::image_allocate(width, height);
    uint32_t state = seed;
    for (auto& byte : image.rgba) byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    return image;
}

TEST(DownscaleCapture, HalvesByTheTruncatedMeanOfEachTwoByTwoBlock) {
    // 2,562 wide is halved once; 2 high keeps the test small. Every channel, alpha too.
    const RgbaImage source = noise(2562, 2, 11);
    const RgbaImage half = downscale_capture(source);
    ASSERT_EQ(half.width, 1281u);
    ASSERT_EQ(half.height, 1u);
    for (uint32_t x = 0; x < half.width; ++x)
        for (int c = 0; c < 4; ++c) {
            auto at = [&](uint32_t sx, uint32_t sy) { return source.rgba[(size_t{sy} * source.width + sx) * 4 + c]; };
            // The sum of the 2x2 block shifted right by two truncates: 1 + 2 + 3 + 5 = 11 gives 2,
            // not 3.
            const int expected = (at(2 * x, 0) + at(2 * x + 1, 0) + at(2 * x, 1) + at(2 * x + 1, 1)) >> 2;
            ASSERT_EQ(half.rgba[size_t{x} * 4 + c], expected) << "pixel " << x << " channel " << c;
        }
}

TEST(DownscaleCapture, Sizes) {
    struct Case {
        uint32_t width, height, expected_width, expected_height;
    };
    const Case cases[] = {
        {3840, 2160, 1920, 1080},  // one halving
        {5120, 2880, 2560, 1440},  // one halving to the limit exactly
        {7680, 4320, 1920, 1080},  // two halvings
        {2560, 1600, 2560, 1600},  // within the limit: unchanged
        {3001, 2000, 2560, 1706},  // odd width: the linear resize alone
        {5122, 2882, 2560, 1440},  // halved to 2561 x 1441, then resized
        {1, 6000, 1, 2560},        // a side below 2 is never halved
    };
    // Traced: 7680 x 4320 halves to 3840 x 2160, still over 2560, then to 1920 x 1080. 5122 x 2882
    // halves to 2561 x 1441, whose odd width stops halving, and the linear resize gives 2560 x
    // 1440 (1441 * 2560 / 2561 = 1440.4 → 1440). 3001 x 2000 resizes directly: 2000 * 2560 / 3001
    // = 1706.1 → 1706.
    for (const auto& c : cases) {
        const RgbaImage scaled = downscale_capture(platform::image_allocate(c.width, c.height));
        EXPECT_EQ(scaled.width, c.expected_width) << c.width << "x" << c.height;
        EXPECT_EQ(scaled.height, c.expected_height) << c.width << "x" << c.height;
        // The pixel buffer holds exactly four bytes per pixel at the new size.
        EXPECT_EQ(scaled.rgba.size(), size_t{scaled.width} * scaled.height * 4);
    }
}

TEST(DownscaleCapture, LinearResizeKeepsFlatColourAndOrder) {
    // Every pixel is the same colour, so any weighted average must return it exactly.
    RgbaImage flat = platform::image_allocate(3001, 3);
    for (size_t i = 0; i < flat.rgba.size(); i += 4) flat.rgba[i] = 10, flat.rgba[i + 1] = 200, flat.rgba[i + 2] = 77, flat.rgba[i + 3] = 255;
    const RgbaImage scaled = downscale_capture(flat);
    ASSERT_EQ(scaled.width, 2560u);
    for (size_t i = 0; i < scaled.rgba.size(); i += 4)
        ASSERT_EQ((std::array{scaled.rgba[i], scaled.rgba[i + 1], scaled.rgba[i + 2], scaled.rgba[i + 3]}),
                  (std::array<uint8_t, 4>{10, 200, 77, 255}))
            << "pixel " << i / 4;

    // A left-to-right ramp stays a ramp: resampling never reorders or darkens the ends.
    RgbaImage ramp = platform::image_allocate(3001, 1);
    // x * 255 / 3000 runs from 0 at the left edge to 255 at x 3000.
    for (uint32_t x = 0; x < ramp.width; ++x) ramp.rgba[x * 4] = static_cast<uint8_t>(x * 255 / 3000);
    const RgbaImage resized = downscale_capture(ramp);
    for (uint32_t x = 1; x < resized.width; ++x) ASSERT_LE(resized.rgba[(x - 1) * 4], resized.rgba[x * 4]) << x;
    EXPECT_LE(resized.rgba[0], 1);
    EXPECT_GE(resized.rgba[(resized.width - 1) * 4], 254);
}

TEST(Screenshot, PreviewSizesAndFileNames) {
    // Only the width is capped at 480 and the height follows the aspect: 1000 x 1001 gives 1001 *
    // 480 / 1000 = 480.48 → 480, while 200 x 900 stays as it is.
    const std::pair<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> previews[] = {
        {{480, 300}, {480, 300}}, {{200, 900}, {200, 900}}, {{1920, 1080}, {480, 270}},
        {{2560, 1440}, {480, 270}}, {{1000, 1001}, {480, 480}}, {{2560, 1}, {480, 1}},
    };
    for (const auto& [size, expected] : previews) {
        const auto preview = preview_size(size.first, size.second);
        EXPECT_EQ(std::pair(preview.width, preview.height), expected) << size.first << "x" << size.second;
    }

    // The name is the millisecond timestamp, a dash, and the four bytes as lowercase hex.
    EXPECT_EQ(screenshot_file_name(1767225600123, {0x00, 0xAB, 0x10, 0xFF}), "1767225600123-00ab10ff.png");

}

// ---- take_screenshot ---------------------------------------------------------------------

struct TakeScreenshot : ::testing::Test {
    TestApp fixture;

    Result<Json> take() { return fixture.run(take_screenshot(fixture.context("take_screenshot"))); }
    std::vector<std::string> queue() { return fixture.state->screenshot_queue.get(); }
};

TEST_F(TakeScreenshot, HidesTheOverlayCapturesRevealsAndQueuesAFilePrivately) {
    auto main = fixture.create_main(true);
    std::optional<bool> visible_during_capture;
    // Records the overlay's visibility at the moment of capture, to prove it is hidden then.
    fixture.screen->on_capture = [&] { visible_during_capture = main->is_visible().value(); };

    auto outcome = take();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->is_null());
    EXPECT_EQ(visible_during_capture, false);
    EXPECT_EQ(main->visibility_calls(), (std::vector<std::string>{"hide", "show"}));
    EXPECT_TRUE(main->visible);

    const auto queued = queue();
    ASSERT_EQ(queued.size(), 1u);
    const std::filesystem::path file = queued[0];
    // The file lands in data/screenshots under the app root, readable only by its owner, in a
    // folder only the owner can enter.
    EXPECT_EQ(file.parent_path(), fixture.root / "data" / "screenshots");
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\d{13}-[0-9a-f]{8}\.png)"))) << file;
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);

    auto decoded = testing::decode_png(read_file(file));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->image.width, 1920u);
    ASSERT_EQ(decoded->image.height, 1080u);
    // A 1920 x 1080 capture is within the size limit, so sampled pixels, corners included, match
    // the fake screen's pattern exactly.
    for (uint32_t y : {0u, 517u, 1079u})
        for (uint32_t x : {0u, 999u, 1919u}) {
            const auto expected = FakeScreen::pattern(x, y);
            const uint8_t* got = &decoded->image.rgba[(size_t{y} * 1920 + x) * 4];
            EXPECT_EQ((std::array{got[0], got[1], got[2], got[3]}), expected) << x << "," << y;
        }

    const auto events = fixture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "screenshot-taken");
    EXPECT_EQ(events[0].payload["path"], file.string());
    // The preview travels as a base64 PNG data URL, scaled to 480 x 270.
    const std::string preview = events[0].payload["preview"];
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(preview.starts_with(prefix));
    auto small = testing::decode_png(platform::base64_decode_standard(preview.substr(prefix.size())).value());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->image.width, 480u);
    EXPECT_EQ(small->image.height, 270u);
}

TEST_F(TakeScreenshot, RevealsOnlyWhatItHid) {
    struct Case {
        const char* what;
        bool has_window;
        bool visible;
        std::optional<std::string> visibility_error;
        std::vector<std::string> calls;
    };
    // A window already hidden is left alone; one whose visibility cannot be read is hidden and
    // shown again; with no overlay the capture still happens.
    const Case cases[] = {
        {"already hidden", true, false, std::nullopt, {}},
        {"visibility unknown: hidden to be safe", true, true, "query failed", {"hide", "show"}},
        {"no overlay at all", false, false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        TestApp fresh;
        std::shared_ptr<fakes::FakeWindow> main;
        if (c.has_window) {
            main = fresh.create_main(c.visible);
            main->fail_visibility = c.visibility_error;
        }
        auto outcome = fresh.run(take_screenshot(fresh.context("take_screenshot")));
        EXPECT_TRUE(outcome) << c.what;
        if (main) {
            EXPECT_EQ(main->visibility_calls(), c.calls) << c.what;
        }
        EXPECT_EQ(fresh.screen->captured.size(), 1u) << c.what;
    }
}

TEST_F(TakeScreenshot, AFailedCaptureStillRevealsTheOverlayAndQueuesNothing) {
    auto main = fixture.create_main(true);
    fixture.screen->capture_error = "BadMatch";
    // Even when the capture fails the overlay is shown again, and nothing is queued or emitted.
    auto outcome = take();
    EXPECT_EQ(outcome.error(), "Could not capture the screen: BadMatch");
    EXPECT_EQ(main->visibility_calls(), (std::vector<std::string>{"hide", "show"}));
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(fixture.events().empty());
}

TEST_F(TakeScreenshot, AnUnwritableFolderFailsWithTheFileSystemsText) {
    // A file where the screenshots folder belongs.
    std::filesystem::create_directories(fixture.root / "data");
    std::ofstream(fixture.root / "data" / "screenshots") << "x";
    auto outcome = take();
    ASSERT_FALSE(outcome);
    // The error is the file system's own message, with no prefix.
    EXPECT_EQ(outcome.error(), "Not a directory");
    EXPECT_TRUE(queue().empty());
}

TEST_F(TakeScreenshot, TheSixthDeletesTheOldestFileAndKeepsTheNewestFiveInOrder) {
    std::vector<std::string> taken;
    for (int i = 0; i < 6; ++i) {
        // Paths come from each screenshot-taken event, in capture order.
        ASSERT_TRUE(take());
        taken.push_back(fixture.events().back().payload["path"]);
    }
    // The queue holds at most five: the sixth capture drops the first path and deletes its file,
    // keeping the rest oldest first.
    EXPECT_EQ(queue(), std::vector<std::string>(taken.begin() + 1, taken.end()));
    EXPECT_FALSE(std::filesystem::exists(taken[0]));
    for (size_t i = 1; i < taken.size(); ++i) EXPECT_TRUE(std::filesystem::exists(taken[i])) << i;
}

TEST_F(TakeScreenshot, WritesTheTimingLine) {
    fakes::LogCapture log;
    ASSERT_TRUE(take());
    // Durations may carry a fraction and any of four units, so the regex checks the shape of the
    // line, not its timings.
    const std::string duration = R"([0-9]+(\.[0-9]+)?(s|ms|µs|ns))";
    const std::regex line(R"(\[tesvar_lib::screenshot\]\[INFO\] \[screenshot\] 1920x1080 capture=)" + duration +
                          " scale=" + duration + " png=" + duration + R"( \([0-9]+KB\) preview=)" + duration +
                          " total=" + duration + "\n");
    EXPECT_TRUE(std::regex_search(log.text(), line)) << log.text();
}

// ---- delete_screenshot and clear_screenshots ------------------------------------------------

struct ScreenshotQueue : ::testing::Test {
    TestApp fixture;

    // Three queued files on disk.
    std::vector<std::string> queue_files() {
        std::vector<std::string> paths;
        std::filesystem::create_directories(fixture.root / "shots");
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            const auto path = fixture.root / "shots" / name;
            std::ofstream(path) << name;
            paths.push_back(path.string());
        }
        // The queue is replaced by these three paths in the order a, b, c.
        fixture.state->screenshot_queue.set(paths);
        return paths;
    }
    Result<Json> remove(Json path) {
        // path is taken as any JSON so a test can pass a non-string.
        auto context = fixture.context("delete_screenshot", Json{{"path", path}});
        // These commands are called directly and answer at once, unlike take_screenshot's task.
        return delete_screenshot(context);
    }
    Result<Json> clear() {
        auto context = fixture.context("clear_screenshots");
        return clear_screenshots(context);
    }
};

TEST_F(ScreenshotQueue, DeleteRemovesOneEntryAndItsFile) {
    const auto paths = queue_files();
    // Removing the middle entry keeps the other two in order and deletes its file.
    EXPECT_EQ(remove(paths[1]).value(), (Json{{"success", true}}));
    EXPECT_EQ(fixture.state->screenshot_queue.get(), (std::vector<std::string>{paths[0], paths[2]}));
    EXPECT_FALSE(std::filesystem::exists(paths[1]));

    // A path not in the queue is a false success, not a command error, and leaves the queue as it
    // was.
    const Json not_queued = {{"success", false}, {"error", "Screenshot is not in the capture queue"}};
    EXPECT_EQ(remove(paths[1]).value(), not_queued);  // the second time
    std::string upper = paths[0];
    upper.back() = 'G';  // ".pnG": letter case counts
    EXPECT_EQ(remove(upper).value(), not_queued);
    EXPECT_EQ(fixture.state->screenshot_queue.get().size(), 2u);
}

TEST_F(ScreenshotQueue, DeleteOfAFileGoneByHandStillDequeues) {
    const auto paths = queue_files();
    std::filesystem::remove(paths[0]);
    // A file already gone still leaves the queue, with success true, fileDeleted false and the
    // file system's text.
    EXPECT_EQ(remove(paths[0]).value(),
              (Json{{"success", true}, {"fileDeleted", false}, {"error", "No such file or directory"}}));
    EXPECT_EQ(fixture.state->screenshot_queue.get(), (std::vector<std::string>{paths[1], paths[2]}));
}

TEST_F(ScreenshotQueue, DeleteWithoutATextPathIsAnArgumentError) {
    auto context = fixture.context("delete_screenshot");
    EXPECT_EQ(delete_screenshot(context).error(),
              "invalid args `path` for command `delete_screenshot`: command delete_screenshot missing required key path");
    // A number where the path belongs fails the argument parse with a type error.
    EXPECT_EQ(remove(7).error(), "invalid args `path` for command `delete_screenshot`: invalid type: number, expected a string");
}

TEST_F(ScreenshotQueue, ClearEmptiesTheQueueAndCountsWhatCouldNotBeDeleted) {
    // An empty queue clears nothing; then cleared counts all three queue entries while failed
    // counts only the file that was already gone.
    EXPECT_EQ(clear().value(), (Json{{"success", true}, {"cleared", 0}, {"failed", 0}}));
    const auto paths = queue_files();
    std::filesystem::remove(paths[2]);
    EXPECT_EQ(clear().value(), (Json{{"success", true}, {"cleared", 3}, {"failed", 1}}));
    EXPECT_TRUE(fixture.state->screenshot_queue.get().empty());
    EXPECT_FALSE(std::filesystem::exists(paths[0]));
    EXPECT_FALSE(std::filesystem::exists(paths[1]));
}

}  // namespace
}  // namespace tesvar
