#pragma once
// Global shortcuts: the accelerator syntax ("CmdOrCtrl+Shift+Space") and the desktop service
// that binds a combination system-wide.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tesvar::platform {

enum Modifier : uint8_t {
    kModControl = 1,  // CmdOrCtrl, Ctrl, Control
    kModShift = 2,
    kModAlt = 4,
    kModSuper = 8,
};

// Modifiers and one key. The key is held by its canonical name: "A".."Z", "0".."9", "F1".."F24",
// "Enter", "Space", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
// "PageDown", "Left", "Right", "Up", "Down", or one unshifted punctuation character of
// ` - = [ ] \ ; ' , . /
struct Shortcut {
    uint8_t modifiers = 0;
    std::string key;

    bool operator==(const Shortcut&) const = default;
    auto operator<=>(const Shortcut&) const = default;

    // The canonical accelerator text, "Ctrl+Shift+Space"; it parses back to the same shortcut.
    std::string text() const;
};

// Accelerator text to a shortcut. Names are matched without regard to letter case; the parts
// are joined by "+" without blanks; exactly one key, after the modifiers.
Result<Shortcut> shortcut_parse(std::string_view text);

enum class ShortcutState { pressed, released };

// Runs on the event-loop thread.
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;

    // Binds the combination for the whole desktop. Fails with a text when this program or
    // another one holds it already. Runs on the event-loop thread and waits for the outcome.
    virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
    virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
    // Whether this program holds the combination now.
    virtual bool is_registered(const Shortcut& shortcut) = 0;
};

}  // namespace tesvar::platform
