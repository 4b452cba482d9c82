/*
 * Registers the desktop-wide shortcuts and carries out their actions. The four configurable
 * actions take their accelerators from the shortcuts store, falling back to built-in defaults, and
 * run through handle_shortcut_action. set_shortcut rebinds them at run time: it registers the new
 * combination before releasing the old one and rolls back when saving fails. The fixed shortcuts
 * are never stored. A fixed shortcut that fails to register is written to stderr and the rest
 * still register. Handlers either act on the "main" window or emit an event for the page.
 */
#include "shortcut_actions.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/log.hpp"
#include "desktop/notifications.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

namespace {

struct DefaultBinding {
    const char* action;
    const char* accelerator;
};

// The configurable actions with their defaults; each default applies when the store has no string
// under that action's name.
constexpr DefaultBinding kDefaultBindings[] = {
    {"assist", "CmdOrCtrl+Enter"},
    {"listen", "CmdOrCtrl+N"},
    {"show", "CmdOrCtrl+B"},
    {"focus", "CmdOrCtrl+I"},
};

constexpr const char* kInvalidShortcut = "Invalid shortcut. Example: CmdOrCtrl+Enter";
// One nudge moves the window this many logical pixels.
constexpr double kNudgeStep = 10;

// Every handler acts on the press and ignores the release.
ShortcutHandler on_press(std::function<void()> action) {
    return [action = std::move(action)](const Shortcut&, ShortcutState state) {
        if (state == ShortcutState::pressed) action();
    };
}

void reveal_main_if_hidden(App& app) {
    auto main = app.window_get("main");
    if (!main) return;
    const auto visible = main->is_visible();
    // A failed visibility query counts as hidden, so the window is revealed.
    if (!visible || !*visible) reveal_window(app, std::move(main));
}

void center_and_reveal(App& app) {
    auto main = app.window_get("main");
    if (!main) return;
    (void)main->center();
    // A failed centring is ignored; the window is still revealed where it is.
    reveal_window(app, std::move(main));
}

void show_click_through_notification(App& app, bool on) {
    const std::string body = on ? "Click-through ON — clicks pass through to apps behind Tesvar. Press Cmd/Ctrl+E to turn it off."
                                : "Click-through OFF — Tesvar is interactive again.";
    app.services().notifications->notification_show("Tesvar", body, [](Status shown) {
        if (!shown) log_warn(kWindowTarget, "[window] Failed to show click-through notification: {}", shown.error());
    });
}

void toggle_click_through(App& app, AppState& state) {
    auto main = app.window_get("main");
    if (!main) return;
    // Only this handler writes the flag, always on the event-loop thread.
    const bool on = !state.click_through.load();
    if (auto applied = main->set_ignore_cursor_events(on); !applied) {
        log_warn(kWindowTarget, "[window] Failed to toggle click-through: {}", applied.error());
        return;
    }
    state.click_through.store(on);
    app.emit_event(contract::events::click_through_changed, Json(on));
    show_click_through_notification(app, on);
}

// Moves `main` one step, keeping its centre on its monitor.
void nudge_main(App& app, int dx, int dy) {
    auto main = app.window_get("main");
    if (!main) return;
    const auto monitor = main->current_monitor();
    if (!monitor || !*monitor) return;
    // Sizes and positions are converted to logical pixels by dividing by the scale factor, which
    // is taken as 1.0 when unknown. When the outer size is unknown, half-sizes of 180 by 300 are
    // used.
    const double s = main->scale_factor().value_or(1.0);
    double hw = 180, hh = 300;
    if (const auto size = main->outer_size()) {
        hw = size->width / s * 0.5;
        hh = size->height / s * 0.5;
    }
    double px = 0, py = 0;
    if (const auto position = main->outer_position()) {
        px = position->x / s;
        py = position->y / s;
    }
    const double mx = (*monitor)->position.x / s;
    const double my = (*monitor)->position.y / s;
    const double mw = (*monitor)->size.width / s;
    const double mh = (*monitor)->size.height / s;
    double x = px, y = py;
    // Each move is capped so the centre stays on the monitor. For example, with a monitor at x 0
    // that is 1440 wide and hw 180, a right move from 1255 gives min(1265, 1260) = 1260, which
    // puts the centre at 1440.
    if (dx > 0) x = std::min(px + kNudgeStep, mx + mw - hw);
    if (dx < 0) x = std::max(px - kNudgeStep, mx - hw);
    if (dy > 0) y = std::min(py + kNudgeStep, my + mh - hh);
    if (dy < 0) y = std::max(py - kNudgeStep, my - hh);
    (void)main->set_position({x, y});
}

struct FixedShortcut {
    const char* accelerator;
    void (*action)(App&, AppState&);
};

// These accelerators go only through shortcut_parse, not the modifier check that user bindings
// get.
constexpr FixedShortcut kFixedShortcuts[] = {
    {"CmdOrCtrl+Shift+Space", [](App& app, AppState&) { center_and_reveal(app); }},
    {"CmdOrCtrl+H", [](App& app, AppState&) { app.emit_event(contract::events::validate_session_for_screenshot, nullptr); }},
    {"CmdOrCtrl+U",
     [](App& app, AppState&) {
         reveal_main_if_hidden(app);
         app.emit_event(contract::events::focus_followup_input, nullptr);
     }},
    {"CmdOrCtrl+E", toggle_click_through},
    {"CmdOrCtrl+Left", [](App& app, AppState&) { nudge_main(app, -1, 0); }},
    {"CmdOrCtrl+Right", [](App& app, AppState&) { nudge_main(app, 1, 0); }},
    {"CmdOrCtrl+Up", [](App& app, AppState&) { nudge_main(app, 0, -1); }},
    {"CmdOrCtrl+Down", [](App& app, AppState&) { nudge_main(app, 0, 1); }},
};

// A combination bound for the whole desktop is taken from every other program: a key alone, or
// with Shift alone, is what people type, so it needs Ctrl, Alt or Super besides.
Result<Shortcut> parse_global_shortcut(std::string_view text) {
    auto shortcut = shortcut_parse(text);
    // The modifiers must include Control, Alt or Super. For example, "Shift+A" is refused and
    // "Alt+A" is accepted.
    if (!shortcut || !(shortcut->modifiers & (kModControl | kModAlt | kModSuper))) return fail(kInvalidShortcut);
    return shortcut;
}

Status register_parsed(App& app, const Shortcut& shortcut, ShortcutHandler handler) {
    return app.services().shortcuts->register_shortcut(shortcut, std::move(handler));
}

}  // namespace

// Builds one entry per default action, sorted by action name. Store keys that are not default
// actions are ignored.
Result<ShortcutMap> load_shortcuts(App& app) {
    auto store = app.stores().open(kShortcutsFile);
    if (!store) return fail(store.error());
    ShortcutMap map;
    for (const auto& binding : kDefaultBindings) {
        const auto stored = (*store)->get(binding.action);
        // A stored text is taken as it is, without parsing. An invalid one fails only when it is
        // registered.
        map.push_back({binding.action, stored && stored->is_string() ? stored->get<std::string>() : binding.accelerator});
    }
    std::ranges::sort(map, {}, &ActionShortcut::action);
    return map;
}

ShortcutHandler handle_shortcut_action(App& app, std::string action) {
    // The handler holds the App by reference, and compares the action text on every press. An
    // unknown action does nothing.
    return on_press([&app, action = std::move(action)] {
        if (action == "show") {
            auto main = app.window_get("main");
            if (!main) return;
            const auto visible = main->is_visible();
            // Show toggles: a visible window is hidden, while a hidden window or a failed query
            // reveals it.
            if (visible && *visible)
                (void)main->hide();
            else
                reveal_window(app, std::move(main));
        } else if (action == "focus") {
            if (auto main = app.window_get("main")) reveal_window(app, std::move(main));
            // The focus event is emitted even when there is no main window.
            app.emit_event(contract::events::focus_chat_input, nullptr);
        } else if (action == "assist") {
            app.emit_event(contract::events::analyze_screenshots, nullptr);
        } else if (action == "listen") {
            app.emit_event(contract::events::toggle_transcription, nullptr);
        }
    });
}

Status register_action_shortcut(App& app, const std::string& action, const std::string& accelerator) {
    const auto shortcut = parse_global_shortcut(accelerator);
    if (!shortcut) return fail(shortcut.error());
    if (auto registered = register_parsed(app, *shortcut, handle_shortcut_action(app, action)); !registered)
        return fail(fmt::format("Shortcut unavailable: {}", registered.error()));
    return {};
}

Status register_configurable_shortcuts(App& app) {
    const auto map = load_shortcuts(app);
    if (!map) return fail(map.error());
    // A failing binding is logged and the others still register. The call fails only when the
    // store cannot be opened.
    for (const auto& [action, accelerator] : *map)
        if (auto registered = register_action_shortcut(app, action, accelerator); !registered)
            log_error(kShortcutsTarget, "Shortcut {} failed: {}", action, registered.error());
    return {};
}

void register_fixed_shortcuts(App& app, const std::shared_ptr<AppState>& state) {
    for (const auto& fixed : kFixedShortcuts) {
        const auto shortcut = shortcut_parse(fixed.accelerator);
        // Each handler holds a shared_ptr copy, which keeps the AppState alive as long as the
        // handler.
        const auto registered =
            shortcut ? register_parsed(app, *shortcut, on_press([&app, state, action = fixed.action] { action(app, *state); }))
                     : Status(fail(shortcut.error()));
        if (!registered)
            stderr_write(fmt::format("[shortcut] Failed to register {}: {} — likely already claimed globally by another "
                                     "running app. Other shortcuts still registered normally.",
                                     fixed.accelerator, registered.error()));
    }
}

Result<Json> set_shortcut(CommandContext& context) {
    const auto args = contract::set_shortcut::decode(context.request);
    if (!args) return fail(args.error());
    const std::string& action = args->action;
    const std::string& requested_text = args->shortcut;
    App& app = context.app;

    // std::mutex cannot be left poisoned; a lock that cannot be taken at all is the one case left.
    std::unique_lock<std::mutex> settings;
    // The lock is held for the rest of the call, so two rebindings cannot interleave their load,
    // register and save.
    try {
        settings = std::unique_lock(shortcut_settings_lock());
    } catch (const std::system_error&) {
        return fail("Shortcut settings unavailable");
    }

    const auto map = load_shortcuts(app);
    if (!map) return fail(map.error());
    // Only the actions returned by load_shortcuts can be rebound.
    const auto binding = std::ranges::find(*map, action, &ActionShortcut::action);
    if (binding == map->end()) return fail("Unknown shortcut action");
    const auto requested = parse_global_shortcut(requested_text);
    if (!requested) return fail(requested.error());
    const auto current = shortcut_parse(binding->accelerator);
    if (!current) return fail("Stored shortcut is invalid");
    // The comparison is between parsed shortcuts, so another spelling of the current combination
    // answers null without touching any registration.
    if (*requested == *current) return nullptr;

    GlobalShortcuts& shortcuts = *app.services().shortcuts;
    // Refuses any combination the service reports as registered, which includes the other actions'
    // bindings.
    if (shortcuts.is_registered(*requested)) return fail("That shortcut is already assigned. Choose another.");
    // Registering the new combination first means that, on failure, the old binding is still in
    // place.
    if (auto registered = register_action_shortcut(app, action, requested_text); !registered)
        return fail(registered.error());

    // A binding that could not be registered at start (another program held it) has nothing to
    // release; insisting on it would leave the action stuck on a combination it never had.
    if (shortcuts.is_registered(*current)) {
        // If the old combination cannot be released, the new one is unregistered again, leaving
        // only the old.
        if (auto released = shortcuts.unregister_shortcut(*current); !released) {
            (void)shortcuts.unregister_shortcut(*requested);
            return fail(released.error());
        }
    }

    auto store = app.stores().open(kShortcutsFile);
    if (!store) return fail(store.error());
    (*store)->set(action, requested_text);
    auto saved = (*store)->save();
    // When saving fails, the stored value, the new registration and the old binding are restored,
    // with their results ignored.
    if (saved) return nullptr;

    (*store)->set(action, binding->accelerator);
    (void)shortcuts.unregister_shortcut(*requested);
    (void)register_action_shortcut(app, action, binding->accelerator);
    return fail(fmt::format("Shortcut could not be saved: {}", saved.error()));
}

Result<Json> get_shortcuts(CommandContext& context) {
    const auto map = load_shortcuts(context.app);
    if (!map) return fail(map.error());
    Json answer = Json::object();
    // Answers each action name mapped to its accelerator text as stored, or as the default when
    // nothing is stored.
    for (const auto& [action, accelerator] : *map) answer[action] = accelerator;
    return answer;
}

}  // namespace tesvar
