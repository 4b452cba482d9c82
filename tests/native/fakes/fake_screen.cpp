/*
 * Serves the scripted monitor list and cursor under the shared mutex, or fails with the error text
 * the test set, and fills each capture with the pattern so tests can check pixels by position.
 */
#include "fakes/fake_screen.hpp"

namespace tesvar::fakes {

FakeScreen::FakeScreen() { monitor_list.push_back({"fake-1", 0, 0, 1920, 1080, true}); }

Result<std::vector<ScreenMonitor>> FakeScreen::monitors() {
    std::lock_guard lock(mutex);
    if (monitors_error) return fail(*monitors_error);
    return monitor_list;
}

Result<CursorPosition> FakeScreen::cursor_position() {
    std::lock_guard lock(mutex);
    if (cursor_error) return fail(*cursor_error);
    return cursor;
}

std::array<uint8_t, 4> FakeScreen::pattern(uint32_t x, uint32_t y) {
    // Example: (300, 5) gives {44, 5, 16, 255}: the low bytes of x and y, then the two high bytes
    // combined, with a fixed fourth byte.
    return {uint8_t(x), uint8_t(y), uint8_t((x >> 8) * 16 + (y >> 8)), 255};
}

Result<RgbaImage> FakeScreen::capture_monitor(const ScreenMonitor& monitor) {
    std::function<void()> observe;
    {
        std::lock_guard lock(mutex);
        captured.push_back(monitor.name);
        observe = on_capture;
    }
    // The callback is copied under the lock but run outside it, so it may lock mutex itself;
    // capture_error is read only afterwards, so the callback can still switch a failure on, and
    // the monitor name is recorded even when the capture then fails.
    if (observe) observe();
    std::lock_guard lock(mutex);
    if (capture_error) return fail(*capture_error);
    RgbaImage image = image_allocate(monitor.width, monitor.height);
    for (uint32_t y = 0; y < monitor.height; ++y)
        for (uint32_t x = 0; x < monitor.width; ++x) {
            const auto pixel = pattern(x, y);
            std::copy(pixel.begin(), pixel.end(), &image.rgba[(size_t{y} * monitor.width + x) * 4]);
        }
    return image;
}

}  // namespace tesvar::fakes
