#pragma once
// Screenshots: capturing the monitor under the cursor with the overlay out of the way,
// shrinking and encoding the picture, the PNG files and the queue of the newest five.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.hpp"
#include "base/image.hpp"
#include "desktop/screen.hpp"

namespace tesvar {

inline constexpr const char* kScreenshotTarget = "tesvar_lib::screenshot";
inline constexpr uint32_t kMaxStoredSide = 2560;
inline constexpr size_t kScreenshotQueueLimit = 5;
inline constexpr uint32_t kPreviewMaxWidth = 480;
// Time for the compositor to take the hidden overlay off the screen before the capture.
inline constexpr auto kCaptureSettle = std::chrono::milliseconds(50);

inline constexpr std::string_view kNoScreenSources =
    "No screen sources available. Ensure Screen Recording permission is granted to Tesvar.";
inline constexpr std::string_view kCaptureFailedPrefix = "Could not capture the screen: ";

// The monitor under the mouse cursor (else the primary, else the first), captured whole.
Result<platform::RgbaImage> capture_screen(platform::ScreenCapture& screen);
// The same through the app's screen-capture service.
Result<platform::RgbaImage> capture_screen(platform::App& app);

// At most 2,560 pixels on the longer side: 2 x 2 averaging halvings while both sides are even,
// then a linear resize only when that was not enough.
platform::RgbaImage downscale_capture(platform::RgbaImage image);

Result<std::vector<uint8_t>> encode_png(const platform::RgbaImage& image);

// The screenshots folder in the application data folder, created private when missing.
Result<std::filesystem::path> screenshots_dir(platform::App& app);

// "<unix milliseconds>-<8 hex digits>.png", the digits being `random` in the order drawn.
std::string screenshot_file_name(int64_t unix_ms, const std::array<uint8_t, 4>& random);

// The preview's size for a scaled image: its own up to 480 wide, else 480 wide in proportion.
platform::PhysicalSize preview_size(uint32_t width, uint32_t height);

// Hides `main` for a capture. Answers the window when it was hidden here (to be revealed
// after the capture), or none. `hide_when_unknown` decides for a failed visibility query.
platform::WindowHandle hide_main_for_capture(platform::App& app, bool hide_when_unknown);

// Everything of a screenshot after the settle wait: capture, reveal `hidden`, scale, encode,
// write, queue (dropping the oldest beyond five) and announce with `screenshot-taken`.
Result<Json> capture_and_queue(platform::App& app, AppState& state, platform::WindowHandle hidden);

// Commands.
platform::Task<Result<Json>> take_screenshot(CommandContext context);
Result<Json> delete_screenshot(CommandContext& context);
Result<Json> clear_screenshots(CommandContext& context);

}  // namespace tesvar
