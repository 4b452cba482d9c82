#pragma once
// Showing windows (always with capture protection shortly after) and the remembered bounds.
#include <chrono>
#include <filesystem>
#include <string>

#include "commands.hpp"
#include "host/app.hpp"
#include "desktop/window.hpp"

namespace tesvar {

inline constexpr auto kProtectionDelay = std::chrono::milliseconds(250);
inline constexpr const char* kWindowTarget = "tesvar_lib::window";
inline constexpr const char* kWindowStateFile = "window-state.json";

// Shows the window now and excludes it from screen capture 250 ms later, unless TESVAR_DEBUG is set.
void reveal_window(platform::App& app, platform::WindowHandle window);

// A second launch of the program: reveal `main` when it exists.
void on_second_launch(platform::App& app);

// Restores the overlay's size and position from window-state.json (setup).
void restore_window_bounds(platform::App& app, platform::Store& store, platform::Window& window);

// A drag moves the overlay many times a second: the file is written once it has rested this long.
inline constexpr auto kBoundsRestDelay = std::chrono::milliseconds(500);

// Remembers every move and resize of the overlay in window-state.json: the store holds them
// at once, the file once the overlay has rested (and at the end of the run), written off the
// event-loop thread.
void attach_bounds_saver(platform::App& app, platform::Window& window);

// The size of the page's content in logical pixels, as the page measured it.
using contract::ContentDimensions;

inline constexpr auto kContentSettleDelay = std::chrono::milliseconds(150);
inline constexpr double kMinContentWidth = 360;

// Command (task) `update_content_dimensions` {dimensions}: once the reports have settled for
// 150 ms, the latest one sizes `main` and keeps it on its monitor. Always answers null.
platform::Task<Result<Json>> update_content_dimensions(CommandContext context);

}  // namespace tesvar
