#include "setup.hpp"

#include <filesystem>

#include "ai_request.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "screenshot.hpp"
#include "shortcut_actions.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

void remove_orphaned_captures(const std::vector<Result<std::filesystem::path>>& entries) {
    for (const auto& entry : entries) {
        if (!entry || entry->extension() != ".png") continue;  // an unreadable entry costs only itself
        if (auto removed = file_remove(*entry); !removed)
            log_warn(kScreenshotTarget, "[screenshot] Could not remove orphaned capture {}: {}", path_to_text_lossy(*entry),
                     removed.error());
    }
}

namespace {

// Screenshots of an earlier run: the queue is empty at start, so every PNG is an orphan.
void remove_orphaned_screenshots(App& app) {
    const auto folder = screenshots_dir(app);
    if (!folder) return;
    if (const auto entries = dir_read(*folder)) remove_orphaned_captures(*entries);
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
