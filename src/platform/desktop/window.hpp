#pragma once
// Windows as the native modules see them. Every operation may be called from any thread:
// the backend delivers it to the event-loop thread and waits for its completion.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
};
struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;  // physical pixels on the desktop
    PhysicalSize size;
    double scale_factor = 1.0;
    bool primary = false;
};

struct WindowConfig {
    std::string label;
    std::string url;  // relative to the embedded page's origin ("/" or "index.html?view=workspace")
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool resizable = true;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;  // takes the keyboard focus when created
    bool center = false;
    bool drag_drop = true;
};

enum class WindowEventKind { moved, resized, focused, unfocused, close_requested, destroyed };

struct WindowEvent {
    WindowEventKind kind;
    PhysicalPosition position;  // moved: the new outer position
    PhysicalSize size;          // resized: the new inner size
};

class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Status set_content_protected(bool enabled) = 0;
    virtual Status set_ignore_cursor_events(bool ignore) = 0;
    virtual Status set_focus() = 0;
    virtual Status center() = 0;
    virtual Status set_size(LogicalSize size) = 0;  // the inner area
    virtual Status set_position(LogicalPosition position) = 0;  // the outer frame
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Status start_dragging() = 0;
    // Maximises or restores a resizable window; a fixed-size one stays as it is.
    virtual Status toggle_maximize() = 0;
    virtual Status close() = 0;
    // Handlers run on the event-loop thread, in the order they were attached.
    virtual void on_event(std::function<void(const WindowEvent&)> handler) = 0;
    // Runs script in the window's page; dropped when the window or its page has gone away.
    virtual void evaluate_script(std::string script) = 0;
};

using WindowHandle = std::shared_ptr<Window>;

}  // namespace tesvar::platform
