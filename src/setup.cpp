#include "setup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ai_request.hpp"
#include "base/log.hpp"
#include "screenshot.hpp"
#include "shortcut_actions.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

namespace {

constexpr const char* kScreenshotTarget = "tesvar_lib::screenshot";

// Screenshots of an earlier run: the queue is empty at start, so every PNG is an orphan.
void remove_orphaned_screenshots(App& app) {
    const auto folder = screenshots_dir(app);
    if (!folder) return;
    std::error_code error;
    // An entry that cannot be read ends the walk; nothing here may throw.
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != ".png") continue;
        if (::unlink(path.c_str()) != 0)
            log_warn(kScreenshotTarget, "[screenshot] Could not remove orphaned capture {}: {}", path.string(),
                     std::strerror(errno));
    }
}

}  // namespace

Status setup(App& app, const std::shared_ptr<AppState>& state) {
    remove_orphaned_screenshots(app);
    auto store = app.stores().open(kWindowStateFile);
    if (!store) return fail(store.error());
    if (auto main = app.window_get("main")) {
        restore_window_bounds(app, **store, *main);
        attach_bounds_saver(app, *main);
        reveal_window(app, main);
    }
    // Configurable bindings first: a binding the user chose wins over a fixed shortcut.
    if (auto registered = register_configurable_shortcuts(app); !registered) return registered;
    register_fixed_shortcuts(app, state);
    // The AI proxy connection is opened early so the first answer skips connection set-up.
    app.spawn_task(prewarm_ai_proxy());
    return {};
}

}  // namespace tesvar
