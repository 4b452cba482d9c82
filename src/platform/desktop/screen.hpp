#pragma once
// Screen capture: the desktop's monitors, the mouse cursor, and copies of a monitor's pixels.
// The real implementation is the X11 one in platform/gtk; tests use an in-memory fake.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/image.hpp"
#include "base/result.hpp"

namespace tesvar::platform {

struct ScreenMonitor {
    std::string name;
    int32_t x = 0;  // physical desktop pixels
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool primary = false;

    bool contains(int32_t px, int32_t py) const {
        return int64_t{px} >= x && int64_t{px} < int64_t{x} + width && int64_t{py} >= y &&
               int64_t{py} < int64_t{y} + height;
    }
    bool operator==(const ScreenMonitor&) const = default;
};

struct CursorPosition {
    double x = 0;  // physical desktop pixels
    double y = 0;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // Every monitor of the desktop, in enumeration order.
    virtual Result<std::vector<ScreenMonitor>> monitors() = 0;
    virtual Result<CursorPosition> cursor_position() = 0;
    // The first monitor whose rectangle holds the point, or none (also when listing fails).
    virtual std::optional<ScreenMonitor> monitor_from_point(int32_t x, int32_t y);
    // The monitor's whole rectangle as it is on the desktop now, alpha 255.
    virtual Result<RgbaImage> capture_monitor(const ScreenMonitor& monitor) = 0;
};

inline std::optional<ScreenMonitor> ScreenCapture::monitor_from_point(int32_t x, int32_t y) {
    auto listed = monitors();
    if (!listed) return std::nullopt;
    for (const auto& monitor : *listed)
        if (monitor.contains(x, y)) return monitor;
    return std::nullopt;
}

}  // namespace tesvar::platform
