#pragma once
// Screen capture on X11 over a display connection of its own, never the GTK thread's:
// monitors from XRandR, the pixels through shared memory (XShm) where the server offers it,
// else XGetImage.
#include <memory>
#include <mutex>
#include <string>

#include "desktop/screen.hpp"

namespace tesvar::platform::gtk {

// Lets Xlib be used from several threads (each connection by one thread at a time). Call it
// first in main, before any other Xlib or GTK call.
void prepare_x11_threads();

class X11Capture final : public ScreenCapture {
public:
    // An empty name means $DISPLAY. The connection opens on first use. `shared_memory` false
    // always copies with XGetImage.
    explicit X11Capture(std::string display_name = {}, bool shared_memory = true);
    ~X11Capture() override;

    Result<std::vector<ScreenMonitor>> monitors() override;
    Result<CursorPosition> cursor_position() override;
    Result<RgbaImage> capture_monitor(const ScreenMonitor& monitor) override;

    struct Connection;

private:
    Result<Connection*> connection();

    std::mutex mutex_;
    std::string display_name_;
    bool shared_memory_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tesvar::platform::gtk
