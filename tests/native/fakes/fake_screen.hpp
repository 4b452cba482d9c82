#pragma once
// The in-memory screen for unit tests: monitors, a cursor, pictures of a known pattern, and
// failures the test switches on.
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/screen.hpp"

namespace tesvar::fakes {

using namespace tesvar::platform;

class FakeScreen final : public ScreenCapture {
public:
    FakeScreen();

    Result<std::vector<ScreenMonitor>> monitors() override;
    Result<CursorPosition> cursor_position() override;
    Result<RgbaImage> capture_monitor(const ScreenMonitor& monitor) override;

    // Pixel (x, y) of a capture: a pattern in which every pixel of a monitor differs.
    static std::array<uint8_t, 4> pattern(uint32_t x, uint32_t y);

    std::mutex mutex;
    std::vector<ScreenMonitor> monitor_list;
    std::optional<std::string> monitors_error;
    std::optional<std::string> cursor_error;
    std::optional<std::string> capture_error;
    CursorPosition cursor{100, 100};
    std::vector<std::string> captured;   // names of the captured monitors, in order
    std::function<void()> on_capture;    // runs as a capture is taken (to observe the windows)
};

}  // namespace tesvar::fakes
