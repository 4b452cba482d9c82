#pragma once
// Global shortcuts: the four configurable actions (kept in shortcuts.json), the eight fixed
// shortcuts, and what each one does when pressed.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "host/app.hpp"
#include "desktop/shortcuts.hpp"

namespace tesvar {

inline constexpr const char* kShortcutsTarget = "tesvar_lib::shortcuts";
inline constexpr const char* kShortcutsFile = "shortcuts.json";

struct ActionShortcut {
    std::string action;       // assist, focus, listen, show
    std::string accelerator;  // as stored, validated only when registered
};

// Always the four actions, ordered by name: assist, focus, listen, show.
using ShortcutMap = std::vector<ActionShortcut>;

// The bindings from shortcuts.json; an action without a stored text gets its default.
Result<ShortcutMap> load_shortcuts(platform::App& app);

// Parses `accelerator` and registers it with the handler of `action`.
Status register_action_shortcut(platform::App& app, const std::string& action, const std::string& accelerator);

// Setup: every configurable binding, then the eight fixed shortcuts. The first fails only when
// the bindings cannot be loaded; a binding that cannot be registered is logged and skipped.
Status register_configurable_shortcuts(platform::App& app);
// Each fixed shortcut that cannot be registered writes one line to standard error. The
// click-through shortcut keeps its flag in `state`.
void register_fixed_shortcuts(platform::App& app, const std::shared_ptr<AppState>& state);

// The handler shared by the configurable shortcuts; it acts on the action's name.
platform::ShortcutHandler handle_shortcut_action(platform::App& app, std::string action);

// Commands (event loop): `set_shortcut` {action, shortcut} and `get_shortcuts`.
Result<Json> set_shortcut(CommandContext& context);
Result<Json> get_shortcuts(CommandContext& context);

}  // namespace tesvar
